// A recording bigger than the machine's memory: a generated 1280 x 960 8-bit surface recording of 800
// frames, repeated into one SER file until it reaches the size asked (by default 1.3 x the memory),
// every copy moved by a small shift of its own and every other copy played backwards, so that no two
// frames are alike and the drift stays smooth. The command line's stack run (surface mode, 10 %) is
// timed against one plain sequential read of the same file, cold (the page cache dropped before each)
// and warm: wall time, peak resident memory and the bytes read from the disk.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/benchSupport.h"
#include "recordings/serFormat.h"

namespace ph::bench {

namespace {

double MemoryTotalBytes()
{
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    long long kb = 0;
    if (f) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "MemTotal: %lld kB", &kb) == 1)
                break;
        std::fclose(f);
    }
    return kb * 1024.0;
}

/// Writes big from the frames of the 8-bit mono SER base until it holds at least bytes: copy k is
/// shifted by a few pixels (its own shift) and, when k is odd, runs backwards. False on an error
/// (said on stderr).
bool WriteRepeatedRecording(const std::string& base, const std::string& big, double bytes)
{
    std::FILE* in = std::fopen(base.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", base.c_str());
        return false;
    }
    std::array<unsigned char, SerHeaderSize> header{};
    if (std::fread(header.data(), 1, header.size(), in) != header.size()) {
        std::fclose(in);
        return false;
    }
    auto field = [&](int at) {
        std::int32_t v = 0;
        std::memcpy(&v, header.data() + at, 4);
        return v;
    };
    const int width = field(26), height = field(30), depth = field(34), count = field(38);
    if (depth != 8 || width <= 0 || height <= 0 || count <= 0) {
        std::fclose(in);
        std::fprintf(stderr, "%s is not an 8-bit mono SER\n", base.c_str());
        return false;
    }
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height;
    std::vector<unsigned char> frames(frameBytes * count);
    const bool read = std::fread(frames.data(), 1, frames.size(), in) == frames.size();
    std::fclose(in);
    if (!read)
        return false;
    const auto copies = static_cast<long long>(std::ceil(bytes / static_cast<double>(frames.size())));
    const long long total = copies * count;
    if (total > 0x7fffffff) {
        std::fprintf(stderr, "too many frames for one SER\n");
        return false;
    }
    std::FILE* out = std::fopen(big.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", big.c_str());
        return false;
    }
    const auto frameCount = static_cast<std::int32_t>(total);
    std::memcpy(header.data() + 38, &frameCount, 4);
    bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    std::vector<unsigned char> shifted(frameBytes);
    for (long long k = 0; k < copies && ok; ++k) {
        const int dx = static_cast<int>(k % 5) - 2, dy = static_cast<int>((k / 5) % 5) - 2;
        for (int n = 0; n < count && ok; ++n) {
            const unsigned char* frame = frames.data() + frameBytes * (k % 2 ? count - 1 - n : n);
            for (int y = 0; y < height; ++y) {
                const unsigned char* row = frame + static_cast<std::size_t>(std::clamp(y - dy, 0, height - 1)) * width;
                unsigned char* to = shifted.data() + static_cast<std::size_t>(y) * width;
                for (int x = 0; x < width; ++x)
                    to[x] = row[std::clamp(x - dx, 0, width - 1)];
            }
            ok = std::fwrite(shifted.data(), 1, frameBytes, out) == frameBytes;
        }
    }
    ok = std::fclose(out) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "writing %s failed\n", big.c_str());
    return ok;
}

/// Writes the page cache back and drops it. False when the system does not allow it.
bool DropPageCache()
{
    ::sync();
    std::FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("3\n", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

/// One sequential read of the whole file, as cat does it. Seconds, or -1 on an error.
double PlainRead(const std::string& file)
{
    const auto started = std::chrono::steady_clock::now();
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0)
        return -1.0;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(8 << 20);
    ssize_t got = 0;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
    }
    ::close(fd);
    return got < 0 ? -1.0 : Seconds(started);
}

/// Runs the command line with arguments in a child process, its output going to log: wall time, peak
/// memory, disk reads.
TChildRun RunCommandLine(const std::string& program, const std::vector<std::string>& arguments, const std::string& log)
{
    return RunInChildProcess([&] {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execv(program.c_str(), argv.data());
        return 127;
    });
}

}  // namespace

int RunBigRecordingBenchmark(const std::string& given, double gigabytes)
{
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "pixelharvest-cli")
            .string();
    if (!std::filesystem::exists(program)) {
        std::fprintf(stderr, "the command line program %s is missing: build it first\n", program.c_str());
        return 1;
    }
    std::error_code ec;
    std::string folder, big = given;
    if (big.empty() || !std::filesystem::exists(big)) {
        const double bytes = gigabytes > 0 ? gigabytes * 1e9 : 1.3 * MemoryTotalBytes();
        const auto space = std::filesystem::space(std::filesystem::temp_directory_path(), ec);
        if (ec || static_cast<double>(space.available) < bytes + 2e9) {
            std::fprintf(stderr, "the temporary folder has room for less than the recording (%.1f GB) and 2 GB\n",
                         bytes / 1e9);
            return 1;
        }
        samplegen::TSampleOptions sample;
        sample.Width = 1280;
        sample.Height = 960;
        sample.Frames = 800;
        sample.BitDepth = 8;
        sample.Surface = true;
        folder = WriteSampleFolder(sample, "phbig");
        if (folder.empty())
            return 1;
        if (big.empty())
            big = folder + "/big.ser";
        std::printf("writing %.1f GB...\n", bytes / 1e9);
        if (!WriteRepeatedRecording(folder + "/sample.ser", big, bytes)) {
            std::filesystem::remove_all(folder, ec);
            return 1;
        }
    }
    if (!given.empty() && !folder.empty()) {
        std::filesystem::remove_all(folder, ec);  // the sample; the recording made of it is kept
        folder.clear();
    }
    const std::string output =
        (folder.empty() ? std::filesystem::temp_directory_path() / "phbig-out" : std::filesystem::path(folder))
            .string();
    std::filesystem::create_directories(output, ec);
    const double size = static_cast<double>(std::filesystem::file_size(big, ec));
    std::printf("recording %s: %.2f GB, memory %.2f GB (%.2f x)\n", big.c_str(), size / 1e9, MemoryTotalBytes() / 1e9,
                size / MemoryTotalBytes());
    int failed = 0;
    for (const bool cold : {true, false}) {
        if (cold && !DropPageCache()) {
            std::printf("cold: the page cache cannot be dropped here (it needs root); skipped\n");
            continue;
        }
        const double read = PlainRead(big);
        if (cold)
            DropPageCache();
        const std::string log = output + (cold ? "/cold.log" : "/warm.log");
        const TChildRun run =
            RunCommandLine(program, {"stack", big, "--surface", "--percent", "10", "--output-dir", output}, log);
        // The stage times and what the run says of its reading.
        if (std::FILE* f = std::fopen(log.c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, f))
                if (std::strstr(line, " sec.") || std::strstr(line, "read "))
                    std::printf("    %s", line);
            std::fclose(f);
        }
        if (!run.Ok || read <= 0) {
            std::fprintf(stderr, "%s: the run failed\n", cold ? "cold" : "warm");
            ++failed;
            continue;
        }
        std::printf("%s: one plain read %.1f s (%.0f MB/s); the stack run %.1f s = %.2f x the read, peak memory "
                    "%.0f MB, %.2f GB read from the disk (%.2f x the file)\n",
                    cold ? "cold" : "warm", read, size / read / 1e6, run.Seconds, run.Seconds / read, run.PeakMB,
                    run.ReadGB, run.ReadGB * 1e9 / size);
    }
    if (!folder.empty())
        std::filesystem::remove_all(folder, ec);
    return failed == 0 ? 0 : 1;
}

}  // namespace ph::bench
