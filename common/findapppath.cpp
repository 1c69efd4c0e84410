/*
 * Works out the directory of the running program. It tries four sources in order: an environment
 * override, an absolute argv0, argv0 taken under the working directory, and the ":"-separated
 * search path. FindOnSearchPath resolves relative entries under cwd and tests each candidate for
 * an executable regular file. DirectoryPart then strips the last component, and Join builds
 * candidate paths lexically without touching the file system. wxFindAppPath reads the variable and
 * PATH from the process environment and converts between wxString and byte strings.
 */
#include "common/findapppath.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FdIO.h"
#include "common/Latin1.h"

namespace {

// Both tests are needed: a directory usually passes access(X_OK) too, so the permission check
// alone would accept a directory named like the program.
bool IsExecutableFile(const std::string& path) { return IsRegularFile(path) && ::access(path.c_str(), X_OK) == 0; }

// dir joined with name by one "/", with "." components and repeated
// separators dropped; ".." is kept, since through a symbolic link it does not
// simply cancel the component before it.
std::string Join(const std::string& dir, const std::string& name)
{
    const std::string joined = dir + "/" + name;
    std::string out;
    size_t i = 0;
    const bool absolute = !joined.empty() && joined[0] == '/';
    // "<=" lets the text after the last "/" be read as a part; for example "/usr//bin" + "./ls"
    // gives parts "", "usr", "", "bin", "", ".", "ls", which become "/usr/bin/ls".
    while (i <= joined.size()) {
        const size_t slash = joined.find('/', i);
        const size_t end = slash == std::string::npos ? joined.size() : slash;
        const std::string part = joined.substr(i, end - i);
        if (!part.empty() && part != ".") {
            // A separator goes only between parts, or first when the input was absolute, so a
            // relative result never gains a leading "/".
            if (!out.empty() || absolute)
                out += '/';
            out += part;
        }
        i = end + 1;
    }
    // When every part was dropped, as in Join(".", "."), the result is "." (or "/" for an absolute
    // input) rather than an empty path.
    if (out.empty())
        out.assign(1, absolute ? '/' : '.');
    return out;
}

} // namespace

std::string DirectoryPart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    std::string dir = path.substr(0, slash);
    // A run of separators goes with the last one: "/a//b" gives "/a", and "/prog" leaves nothing,
    // which becomes "/".
    while (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    return dir.empty() ? "/" : dir;
}

std::string FindOnSearchPath(const std::string& name, const std::string& searchPath, const std::string& cwd)
{
    size_t i = 0;
    // "<=" makes a trailing ":" yield one more, empty entry, so "/bin:" also searches the current
    // directory; an empty searchPath searches only ".".
    while (i <= searchPath.size()) {
        const size_t colon = searchPath.find(':', i);
        const size_t end = colon == std::string::npos ? searchPath.size() : colon;
        std::string dir = searchPath.substr(i, end - i);
        i = end + 1;
        if (dir.empty())
            dir.assign(1, '.');
        // With cwd empty, relative entries stay relative and the file tests resolve them against
        // the process's working directory.
        if (dir[0] != '/' && !cwd.empty())
            dir = Join(cwd, dir);
        const std::string candidate = Join(dir, name);
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return std::string();
}

std::string FindAppDir(const std::string& argv0, const std::string& cwd,
                       const std::optional<std::string>& envValue, const std::string& searchPath)
{
    if (envValue && !envValue->empty())
        return *envValue;
    if (argv0.empty())
        return std::string();
    if (argv0[0] == '/')
        return DirectoryPart(argv0);

    auto inWorkingDir = [&]() -> std::string {
        if (cwd.empty())
            return std::string();
        const std::string candidate = Join(cwd, argv0);
        return IsRegularFile(candidate) ? DirectoryPart(candidate) : std::string();
    };

    // A relative argv0 containing "/" is taken only under cwd and never looked up on the search
    // path.
    if (argv0.find('/') != std::string::npos)
        return inWorkingDir();

    const std::string found = FindOnSearchPath(argv0, searchPath, cwd);
    if (!found.empty())
        return DirectoryPart(found);
    return inWorkingDir();
}

wxString wxFindAppPath(const wxString& argv0, const wxString& cwd, const wxString& envVarName,
                       const wxString& /*appName*/)
{
    std::optional<std::string> envValue;
    if (!envVarName.empty()) {
        // An unset variable leaves envValue empty; a variable set to "" is passed on and
        // FindAppDir ignores it.
        if (const char* v = std::getenv(ToBytes(envVarName).c_str()))
            envValue = std::string(v);
    }
    const char* path = std::getenv("PATH");
    return FromBytes(FindAppDir(ToBytes(argv0), ToBytes(cwd), envValue, path ? path : ""));
}
