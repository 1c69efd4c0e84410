// Opening a file, a directory, a URL or a program the way the desktop would:
// through the desktop's file associations, an HTML viewer, or by running it.
//
// Every start is an argument vector handed to the application's launcher
// (AppServices().DoGUIwxExecute), which starts it on the GUI thread with the
// child's working directory set by the launch itself; the process-wide
// working directory is never touched. No text passes through a shell, so no
// quote, blank or "$" in a file name can add an argument or run anything.
// Paths and texts are Latin-1 byte strings in a wxString (common/Latin1.h).
//
// The functions may be called from any thread: boxes go through
// AppServices().ShowMessage, starts through DoGUIwxExecute, and the desktop
// database is read under a lock of its own.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

// What the desktop's MIME database says about a kind of file.
class IDesktopAssociations {
public:
    enum class Answer { NoFileType, NoOpenCommand, OpenCommand };
    virtual ~IDesktopAssociations() = default;
    // The open command for files with this extension (as written, without
    // the dot), or of this MIME type, as the toolkit expands it for a file
    // named `placeholder`.
    virtual Answer OpenCommandForExtension(const wxString& ext, const wxString& placeholder, wxString* command) = 0;
    virtual Answer OpenCommandForMimeType(const wxString& mimeType, const wxString& placeholder,
                                          wxString* command) = 0;
};

// The toolkit's MIME types manager.
IDesktopAssociations& DesktopAssociations();

// Everything a launch decision depends on besides the target itself.
struct LaunchContext {
    IDesktopAssociations* desktop = nullptr;
    wxString browser;       // the BROWSER variable ("" when unset)
    std::string htmlView;   // the HTML viewer used when BROWSER is empty
    std::string searchPath; // PATH, for programs named without a "/"
    wxString workDir;       // the child's directory; relative paths resolve against it
};

// The context of this process: DesktopAssociations(), BROWSER,
// PlatformPath(PlatformProgram::HtmlView) and PATH.
LaunchContext CurrentLaunchContext(const wxString& workDir);

// What to start, and what to say when nothing could be started.
struct LaunchPlan {
    std::vector<std::string> argv; // empty: nothing to start
    wxString boxText;              // shown when nothing was started; empty: no box
    wxString boxCaption;
    wxString logText;              // logged as an error when nothing was started
};

// The decision for a file, directory, URL or program with optional
// arguments (one text, passed on as one argument):
//  - a URL ("scheme://...", "file:..."): the HTML viewer, unchanged;
//  - a directory: the desktop's open command for "inode/directory", else the
//    HTML viewer with its file URL;
//  - extension html, htm or sgml (any case): the HTML viewer;
//  - another extension: the desktop's open command for it, with the file as
//    one argument and the arguments after it; "Could not determine ..." boxes
//    (caption "Run command") when the desktop knows no type or no command;
//  - no extension: the program itself, which must be an executable file.
// tail is the second line of the boxes; empty gives the standard hint.
LaunchPlan PlanLaunchFile(const wxString& path, const wxString& args, const wxString& tail,
                          const LaunchContext& ctx);

// The decision for editing a text file (a mail text the user keeps): the
// desktop's open command for "text/plain", the file as one argument, whatever
// the file's name, extension or mode say. The file itself is never run, and
// a command that would run it is refused. Nothing to start (a log line, no
// box) when the desktop names no installed program for text files.
LaunchPlan PlanEditTextFile(const wxString& path, const LaunchContext& ctx);

// The decision for showing a file or URL: the desktop's open command for
// "html" files; else the viewer from BROWSER (a ":" list of commands, the
// first one installed wins; "%s" marks the target, else it goes last) or
// ctx.htmlView when that exists, given the target as a URL. Without a viewer,
// or when it fails to start, the "Browsing Problem" box.
LaunchPlan PlanViewHTMLFile(const wxString& target, const LaunchContext& ctx);

// Starts plan.argv through AppServices().DoGUIwxExecute in workDir; true
// when a process was started. Otherwise logs and shows what the plan says.
bool RunLaunchPlan(const LaunchPlan& plan, const wxString& workDir);

// path = the command text before its first blank and args = the rest when
// that first word names an existing file (not a directory); otherwise path =
// the whole text and args = "". Always true.
bool wxSeparateCommandAndArguments(const wxString& command, wxString& path, wxString& args);

// Opens a command text ("path" or "program arguments") as PlanLaunchFile
// says; the child runs in workDir when it is not empty. True when a program
// or viewer was started.
bool wxLaunchFile(const wxString& command, const wxString& tail = wxString(), const wxString& workDir = wxString());

// The same for a path and its arguments given apart, so a program path with
// blanks in it needs no splitting (the track report's launches).
bool LaunchFileWithArguments(const wxString& path, const wxString& args, const wxString& workDir,
                             const wxString& tail = wxString());

// Opens a text file in the desktop's editor for text files (PlanEditTextFile);
// true when an editor was started.
bool wxEditTextFile(const wxString& path, const wxString& workDir = wxString());

// Shows a file or URL in the HTML viewer; true when a viewer was started.
bool wxViewHTMLFile(const wxString& target, const wxString& workDir = wxString());

// The GUI-thread half of AppServices().DoGUIwxExecute: starts argv without
// waiting, in workDir when it is not empty. Returns the process id, 0 when
// nothing was started. Main thread only (the toolkit's rule for wxExecute).
long StartProcessAsync(const std::vector<std::string>& argv, const wxString& workDir);

// Pieces of the decisions, exposed for their tests.

// Splits a command template into words as the desktop's Exec lines quote
// them: blanks separate, '...' is literal, "..." takes \" \\ \$ \` escapes,
// a backslash outside quotes takes the next character. Nothing is expanded.
// False on an unterminated quote.
bool SplitCommandWords(const std::string& text, std::vector<std::string>* words);

// Turns an open command expanded for `placeholder` into an argument vector
// for `file`: the words are split first, then each placeholder becomes the
// file inside its word (a "file://" right before it is dropped, since the
// file is already a path or a complete URL); the " < file" the toolkit adds
// to commands without a file field becomes the last argument. False when the
// command cannot be split, names no program, or would run the file itself.
bool ExpandOpenCommand(const wxString& command, const wxString& placeholder, const std::string& file,
                       std::vector<std::string>* argv);

// True for "scheme://..." and "file:..." texts.
bool IsUrl(const std::string& target);

// The target as the HTML viewer gets it: a URL unchanged, a path as a
// "file://" URL of its absolute path (relative paths resolve against
// workDir, else the process's working directory) with every byte outside
// A-Z a-z 0-9 - . _ ~ / percent-encoded.
std::string ViewerUrl(const std::string& target, const std::string& workDir);
