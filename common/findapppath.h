// Where the program lives: start-up derives the spool, peers and ini paths
// from this directory, so it must name the directory of the program that is
// actually running, or the one the user chose with MYAPPDIR.
#pragma once

#include <optional>
#include <string>

#include <wx/string.h>

// The application directory without a trailing separator, empty when it
// cannot be found. First answer wins:
//  1. envValue, when present and not empty, unchanged;
//  2. the directory of an absolute argv0;
//  3. an argv0 with a "/" in it: the directory of cwd joined with argv0 when
//     that names a regular file;
//  4. a bare argv0 (no "/"): the directory of the first executable file of
//     that name on searchPath (a ":" list; empty entries and "." mean cwd),
//     else of cwd joined with argv0 when that names a regular file.
// A bare name is looked up on PATH before the working directory because that
// is how the shell found the program: a file of the same name that merely
// lies in the working directory is not the program that runs.
std::string FindAppDir(const std::string& argv0, const std::string& cwd,
                       const std::optional<std::string>& envValue, const std::string& searchPath);

// The first executable regular file called name in the directories of
// searchPath (a ":" list), or "" when there is none. Empty entries, "." and
// relative entries are taken below cwd, or below the process's working
// directory when cwd is empty.
std::string FindOnSearchPath(const std::string& name, const std::string& searchPath, const std::string& cwd);

// The text before the last "/", without trailing separators; "/" for a file
// in the root directory; empty when there is no "/".
std::string DirectoryPart(const std::string& path);

// FindAppDir with the environment of this process: the variable named
// envVarName (the program passes "MYAPPDIR"; an empty name skips step 1) and
// PATH. Texts are Latin-1 byte strings in a wxString, as all paths here.
// appName is not used on this platform.
wxString wxFindAppPath(const wxString& argv0, const wxString& cwd, const wxString& envVarName,
                       const wxString& appName);
