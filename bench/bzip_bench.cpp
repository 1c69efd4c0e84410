// Compression and decompression speed of CBZip next to the bzip2 tool on the
// same input, with the peak memory of each side.
//
//   bzip_bench [megabytes] [input file]
//
// Without an input file it generates one of the given size (default 24 MB) of
// mail-like text with incompressible stretches. Our side runs in this process
// (its peak RSS is this process's); the tool runs as a child through
// fork/exec ("bzip2 -9 -c", "bzip2 -d -c") and its peak RSS comes from wait4.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <wx/init.h>

#include "common/bzip.h"

namespace {

using Clock = std::chrono::steady_clock;

// Results of one timed side: wall seconds, peak resident size as reported by getrusage or wait4
// (kilobytes on Linux), and whether the run succeeded.
struct Run {
    double seconds = 0;
    long peakKb = 0;
    bool ok = false;
};

// ru_maxrss of this process is a lifetime high-water mark, so a later reading never drops below an
// earlier one, and the decompress figure also covers the compress run's peak.
long SelfPeakKb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Returns -1 when the file cannot be stat'ed, for instance when a run failed to create its output.
long long FileSize(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The child's stdin is the input file and its stdout the output file; if either open or dup2 fails
// it exits 127, so ok stays false. The time includes fork and exec. If fork fails, ok stays false
// and peakKb stays 0.
Run Tool(const std::vector<const char*>& argv, const std::string& in, const std::string& out)
{
    Run r;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int i = open(in.c_str(), O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0)
            _exit(127);
        std::vector<char*> args;
        for (const char* a : argv)
            args.push_back(const_cast<char*>(a));
        args.push_back(nullptr);
        // execvp searches PATH, so the "bzip2" found first on PATH is the one measured.
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid > 0 && wait4(pid, &status, 0, &ru) == pid) {
        r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        r.peakKb = ru.ru_maxrss;
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return r;
}

// Runs f in this process; f's bool result becomes ok, and the peak is read only after f returns.
template <typename F>
Run Ours(F&& f)
{
    Run r;
    const auto start = Clock::now();
    r.ok = f();
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.peakKb = SelfPeakKb();
    return r;
}

// The fixed seed makes the same bytes for the same size on every run. Each step appends a word, or
// with a chance of 1 in 1400 writes 4096 random bytes, which give the incompressible stretches.
bool Generate(const std::string& path, long long size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::mt19937 rng(12345);
    static const char* words[] = {"Received: ", "from ", "vessel ", "position ", "Subject: ", "report ",
                                  "\r\n", "the ", "of ", "knots ", "=?iso-8859-1?Q?", "base64 "};
    std::string piece;
    for (long long done = 0; done < size; done += static_cast<long long>(piece.size())) {
        piece.clear();
        // A piece can exceed 65536 bytes by up to 4095 random bytes or one word; only the last
        // piece is cut so the file is exactly size bytes.
        while (piece.size() < 65536) {
            if (rng() % 1400 == 0) {
                for (int i = 0; i < 4096; ++i)
                    piece.push_back(static_cast<char>(rng()));
            } else {
                piece += words[rng() % (sizeof words / sizeof *words)];
            }
        }
        if (static_cast<long long>(piece.size()) > size - done)
            piece.resize(static_cast<size_t>(size - done));
        if (std::fwrite(piece.data(), 1, piece.size(), f) != piece.size()) {
            std::fclose(f);
            return false;
        }
    }
    return std::fclose(f) == 0;
}

// Compares 64 KiB chunks. A failed open gives false. A length difference shows up as unequal read
// counts, and the loop ends when both files are exhausted together.
bool SameFiles(const std::string& a, const std::string& b)
{
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (same) {
        const size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        const size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
        if (na == 0)
            break;
    }
    if (fa)
        std::fclose(fa);
    if (fb)
        std::fclose(fb);
    return same;
}

// Speed is megabytes over seconds; the ratio tool.seconds / ours.seconds is above 1 when ours is
// faster, e.g. 4.0 s against 5.0 s gives 1.25.
void Row(const char* what, double megabytes, const Run& ours, const Run& tool)
{
    std::printf("%-12s ours %7.2f MB/s (%6.2f s, peak RSS %6ld KB)   bzip2 %7.2f MB/s (%6.2f s, peak RSS %6ld KB)"
                "   ours/bzip2 speed %.2f%s\n",
                what, megabytes / ours.seconds, ours.seconds, ours.peakKb, megabytes / tool.seconds, tool.seconds,
                tool.peakKb, tool.seconds / ours.seconds, ours.ok && tool.ok ? "" : "   FAILED");
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    // atof of a non-number yields 0, which generates an empty input file.
    const double requestedMb = argc > 1 ? std::atof(argv[1]) : 24.0;
    char tmpl[] = "/tmp/bzip-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    std::string input = argc > 2 ? argv[2] : dir + "/input";
    if (argc <= 2 && !Generate(input, static_cast<long long>(requestedMb * 1e6))) {
        std::fprintf(stderr, "could not write %s\n", input.c_str());
        return 1;
    }
    const long long size = FileSize(input);
    const double mb = static_cast<double>(size) / 1e6;
    // Taken before any run, so the printed figure lets the reader subtract the process's baseline
    // from our peaks.
    const long startKb = SelfPeakKb();

    CBZip zip;
    const Run cOurs = Ours([&] { return zip.Compress(input, dir + "/ours.bz2"); });
    const Run cTool = Tool({"bzip2", "-9", "-c"}, input, dir + "/tool.bz2");
    // Both sides decompress the same compressed file.
    const Run dOurs = Ours([&] { return zip.Decompress(dir + "/tool.bz2", dir + "/ours.out"); });
    // Both decompressors read tool.bz2 here, so the decompress speeds are measured on identical
    // input.
    const Run dTool = Tool({"bzip2", "-d", "-c"}, dir + "/tool.bz2", dir + "/tool.out");
    const bool same = SameFiles(dir + "/ours.out", input) && SameFiles(dir + "/tool.out", input);

    std::printf("input %lld bytes (%.1f MB)%s; compressed: ours %lld bytes, bzip2 -9 %lld bytes\n", size, mb,
                argc > 2 ? "" : " generated", FileSize(dir + "/ours.bz2"), FileSize(dir + "/tool.bz2"));
    std::printf("speeds are of the uncompressed data; peak RSS of this process before the runs: %ld KB\n", startKb);
    Row("compress", mb, cOurs, cTool);
    Row("decompress", mb, dOurs, dTool);
    if (!same)
        std::printf("OUTPUT MISMATCH\n");

    // A given input file is left in place; only the generated one is removed.
    for (const char* name : {"/ours.bz2", "/tool.bz2", "/ours.out", "/tool.out"})
        unlink((dir + name).c_str());
    if (argc <= 2)
        unlink(input.c_str());
    rmdir(dir.c_str());
    // Exits 0 only when all four runs succeeded and both outputs match the input.
    return same && cOurs.ok && cTool.ok && dOurs.ok && dTool.ok ? 0 : 1;
}
