// What the fuzz targets share before and around each input: a quiet toolkit,
// a private scratch directory removed at exit, and files written and read
// back without a test framework (a failure that is not the target's aborts).
// A target that reads files back lists common/FdIO.cpp among its sources.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

#include "common/FdIO.h"

namespace fuzz {

// The toolkit started once, its log silent: the targets feed it garbage on
// purpose, and every complaint would flood the run.
inline void StartQuietToolkit() {
    static wxInitializer init;
    wxLog::EnableLogging(false);
}

// A new directory /tmp/<name>-XXXXXX, removed with all it holds at exit.
inline std::string ScratchDir(const char* name) {
    static std::vector<std::string> made;
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    if (made.empty()) {
        std::atexit([] {
            std::error_code ignored;
            for (const std::string& dir : made)
                std::filesystem::remove_all(dir, ignored);
        });
    }
    made.push_back(pattern);
    return pattern;
}

inline void WriteFileOrAbort(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        std::abort();
}

inline void WriteFileOrAbort(const std::string& path, const std::string& bytes) {
    WriteFileOrAbort(path, bytes.data(), bytes.size());
}

// The file's bytes; empty when there is none.
inline std::string ReadFileOrEmpty(const std::string& path) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes))
        bytes.clear();
    return bytes;
}

// The names in dir besides "." and "..".
inline int CountEntries(const std::string& dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
        ::closedir(d);
    }
    return n;
}

} // namespace fuzz
