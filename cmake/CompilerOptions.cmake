# One place that sets language level, warnings and sanitizers on every target.
function(ph_set_compiler_options tgt)
  target_compile_features(${tgt} PUBLIC cxx_std_20)
  set_target_properties(${tgt} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${tgt} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast -Wnon-virtual-dtor)
  if(PH_WARNINGS_AS_ERRORS)
    target_compile_options(${tgt} PRIVATE -Werror)
  endif()
  if(PH_SANITIZE)
    target_compile_options(${tgt} PUBLIC -fsanitize=${PH_SANITIZE} -fno-omit-frame-pointer
                                         -fno-sanitize-recover=all)
    target_link_options(${tgt} PUBLIC -fsanitize=${PH_SANITIZE})
  endif()
endfunction()
