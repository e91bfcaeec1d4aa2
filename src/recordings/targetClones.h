// Hot loops built twice on x86-64: for the baseline the program targets and for AVX2, the one to
// run chosen once at start-up by what the processor offers (GCC and Clang function clones). Other
// targets build the baseline only, and so do ThreadSanitizer builds: the clone chooser runs while
// the program is loaded, before the sanitizer's runtime is ready for the code it instruments.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define PH_NO_TARGET_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PH_NO_TARGET_CLONES
#endif
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(PH_NO_TARGET_CLONES)
#define PH_TARGET_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PH_TARGET_CLONES
#endif
