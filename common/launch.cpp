/*
 * Decides how to open a target and then starts it. The Plan functions ask the desktop associations
 * for an open command expanded around kPlaceholder. SplitCommandWords and ExpandOpenCommand turn
 * that template into an argument vector holding the real file. ProgramExists checks argv[0] before
 * anything runs. A decision that cannot start anything returns a LaunchPlan with an empty argv and
 * the texts to log or show. RunLaunchPlan hands a non-empty argv to the application's launcher,
 * and StartProcessAsync is the main-thread end of that path, calling wxExecute with the vector and
 * a working directory. The public wx* functions build their LaunchContext from this process's
 * environment.
 */
#include "common/launch.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/mimetype.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "common/AppServices.h"
#include "common/Latin1.h"
#include "common/PlatformPaths.h"
#include "common/findapppath.h"

namespace {

// Stands where the file goes while the desktop's command template is
// expanded and split; it has no blank, quote or "%", so the toolkit passes
// it through untouched and unquoted.
const char kPlaceholder[] = "ORVEL-LAUNCH-TARGET-7D2F";

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Anything stat finds that is not a directory counts, and stat follows symbolic links.
bool ExistsAsFile(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// A relative path as the child, running in workDir, will see it.
std::string InWorkDir(const std::string& path, const std::string& workDir)
{
    // Example: "bin/x" in "/home/u/" gives "/home/u/bin/x"; absolute paths, and any path when
    // workDir is empty, come back unchanged.
    if (path.empty() || path[0] == '/' || workDir.empty())
        return path;
    return workDir.back() == '/' ? workDir + path : workDir + "/" + path;
}

// Whether the child's exec of `program` can succeed: the toolkit reports an
// asynchronous start as done once it has forked, so a program that is not
// there would otherwise count as launched.
bool ProgramExists(const std::string& program, const std::string& searchPath, const std::string& workDir)
{
    if (program.empty())
        return false;
    // A program with a "/" is resolved from the child's directory, as exec would do there; a bare
    // name is searched on searchPath, with relative entries under workDir.
    if (program.find('/') != std::string::npos)
        return IsExecutableFile(InWorkDir(program, workDir));
    return !FindOnSearchPath(program, searchPath, workDir).empty();
}

// The extension of the last path component: the text after its last dot,
// unless that dot begins the name (".profile" has none).
std::string Extension(const std::string& path)
{
    // Only the last component counts: "a.d/readme" has no extension, "x.tar.gz" gives "gz", and
    // "file." gives "".
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::string();
    return name.substr(dot + 1);
}

bool EqualsNoCase(const std::string& a, const char* b)
{
    size_t i = 0;
    // The loop stops at the end of either text, and the return then requires both ends, so "htm"
    // and "html" differ.
    for (; i < a.size() && b[i]; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return i == a.size() && !b[i];
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // Each search resumes after the inserted text, so a replacement that contains `what` is not
    // scanned again: replacing "a" with "aa" in "a" gives "aa" and stops.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

class ToolkitAssociations : public IDesktopAssociations {
public:
    Answer OpenCommandForExtension(const wxString& ext, const wxString& placeholder, wxString* command) override
    {
        // One lock serves both queries, and it is taken before wxTheMimeTypesManager is read.
        std::lock_guard<std::mutex> lock(lock_);
        if (ext.empty() || !wxTheMimeTypesManager)
            return Answer::NoFileType;
        return Ask(wxTheMimeTypesManager->GetFileTypeFromExtension(ext), placeholder, command);
    }

    Answer OpenCommandForMimeType(const wxString& mimeType, const wxString& placeholder, wxString* command) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (mimeType.empty() || !wxTheMimeTypesManager)
            return Answer::NoFileType;
        return Ask(wxTheMimeTypesManager->GetFileTypeFromMimeType(mimeType), placeholder, command);
    }

private:
    static Answer Ask(wxFileType* found, const wxString& placeholder, wxString* command)
    {
        // The toolkit returns a new wxFileType that the caller owns; the unique_ptr deletes it on
        // every return path.
        std::unique_ptr<wxFileType> type(found);
        if (!type)
            return Answer::NoFileType;
        wxString cmd;
        // The placeholder is passed as the file name, so the command comes back with the
        // placeholder where the file belongs; an empty command counts as no command.
        if (!type->GetOpenCommand(&cmd, wxFileType::MessageParameters(placeholder, wxString())) || cmd.empty())
            return Answer::NoOpenCommand;
        *command = cmd;
        return Answer::OpenCommand;
    }

    // The toolkit loads its database on first use and keeps no lock of its
    // own; launches may come from the session thread and the GUI at once.
    std::mutex lock_;
};

LaunchPlan FailedPlan(const wxString& boxText, const wxString& caption, const wxString& logText = wxString())
{
    LaunchPlan plan;
    plan.boxText = boxText;
    plan.boxCaption = caption;
    plan.logText = logText;
    return plan;
}

LaunchPlan NotInstalledPlan(const wxString& target, const std::string& program)
{
    // A not-installed result is a log line only, with no box.
    return FailedPlan(wxString(), wxString(),
                      wxString::Format(_("Cannot open %s: the program %s is not installed."), target,
                                       FromBytes(program)));
}

// BROWSER as the convention has it: a ":" list of commands, "%s" marking the
// URL ("%%" a percent sign), the URL last when there is no "%s".
bool BrowserCommand(const std::string& browser, const std::string& url, const LaunchContext& ctx,
                    std::vector<std::string>* argv)
{
    // Entries that cannot be split, are empty, or name a program that cannot be found are skipped,
    // and the first usable one wins. Example: with "firefox %s:lynx" and firefox found, argv is
    // {"firefox", url}.
    const std::string workDir = ToBytes(ctx.workDir);
    size_t i = 0;
    while (i <= browser.size()) {
        const size_t colon = browser.find(':', i);
        const size_t end = colon == std::string::npos ? browser.size() : colon;
        const std::string entry = browser.substr(i, end - i);
        i = end + 1;
        std::vector<std::string> words;
        if (!SplitCommandWords(entry, &words) || words.empty() || !ProgramExists(words[0], ctx.searchPath, workDir))
            continue;
        bool placed = false;
        // Only the words after the program are substituted; "%%" becomes "%" and any other "%"
        // stays as written.
        for (size_t w = 1; w < words.size(); ++w) {
            std::string out;
            const std::string& word = words[w];
            for (size_t c = 0; c < word.size(); ++c) {
                if (word[c] == '%' && c + 1 < word.size() && word[c + 1] == 's') {
                    out += url;
                    placed = true;
                    ++c;
                } else if (word[c] == '%' && c + 1 < word.size() && word[c + 1] == '%') {
                    out += '%';
                    ++c;
                } else {
                    out += word[c];
                }
            }
            words[w] = out;
        }
        if (!placed)
            words.push_back(url);
        *argv = std::move(words);
        return true;
    }
    // When no entry is usable, argv is left untouched, so the caller's plan keeps an empty argv.
    return false;
}

bool SeparateCommand(const wxString& command, const std::string& workDir, wxString& path, wxString& args)
{
    path = command;
    args.clear();
    // Only the first blank is tried: for "/opt/my app/run -x", "/opt/my" is not a file, so the
    // whole text becomes the path.
    const int blank = command.Find(' ');
    if (blank == wxNOT_FOUND)
        return true;
    const wxString first = command.Left(static_cast<size_t>(blank));
    if (ExistsAsFile(InWorkDir(ToBytes(first), workDir))) {
        path = first;
        args = command.Mid(static_cast<size_t>(blank) + 1);
    }
    return true;
}

} // namespace

IDesktopAssociations& DesktopAssociations()
{
    // A function-local static is built once on first call, with thread-safe initialisation, so
    // every caller shares one lock.
    static ToolkitAssociations associations;
    return associations;
}

LaunchContext CurrentLaunchContext(const wxString& workDir)
{
    LaunchContext ctx;
    ctx.desktop = &DesktopAssociations();
    if (const char* browser = std::getenv("BROWSER"))
        ctx.browser = FromBytes(browser);
    ctx.htmlView = PlatformPath(PlatformProgram::HtmlView);
    if (const char* path = std::getenv("PATH"))
        ctx.searchPath = path;
    ctx.workDir = workDir;
    return ctx;
}

// Quoted pieces join the surrounding word: x'y'"z" gives xyz, and '' alone gives one empty word,
// because the quote sets inWord.
bool SplitCommandWords(const std::string& text, std::vector<std::string>* words)
{
    words->clear();
    std::string word;
    bool inWord = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words->push_back(word);
            word.clear();
            inWord = false;
            ++i;
        } else if (c == '\'') {
            const size_t close = text.find('\'', i + 1);
            if (close == std::string::npos)
                return false;
            word += text.substr(i + 1, close - i - 1);
            inWord = true;
            i = close + 1;
        } else if (c == '"') {
            ++i;
            for (;;) {
                if (i >= text.size())
                    return false;
                if (text[i] == '"')
                    break;
                // Inside double quotes, a backslash before any other character stays literal, so
                // "a\n" keeps both the backslash and the n.
                if (text[i] == '\\' && i + 1 < text.size() &&
                    (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == '$' || text[i + 1] == '`'))
                    ++i;
                word += text[i++];
            }
            inWord = true;
            ++i;
        } else if (c == '\\' && i + 1 < text.size()) {
            word += text[i + 1];
            inWord = true;
            i += 2;
        } else {
            word += c;
            inWord = true;
            ++i;
        }
    }
    if (inWord)
        words->push_back(word);
    return true;
}

bool ExpandOpenCommand(const wxString& command, const wxString& placeholder, const std::string& file,
                       std::vector<std::string>* argv)
{
    argv->clear();
    std::vector<std::string> words;
    if (!SplitCommandWords(ToBytes(command), &words))
        return false;
    const std::string ph = ToBytes(placeholder);
    bool placed = false;
    // A template that names the file as the program would run the file.
    if (words.empty() || words[0].empty() || words[0].find(ph) != std::string::npos)
        return false;
    for (size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        // The toolkit gives a template without a file field the file on
        // standard input, a shell's job; the file goes last as an argument.
        if (word == "<" && i + 1 < words.size() && words[i + 1] == ph) {
            argv->push_back(file);
            placed = true;
            ++i;
            continue;
        }
        if (word.find(ph) != std::string::npos) {
            ReplaceAll(word, "file://" + ph, ph);
            ReplaceAll(word, ph, file);
            placed = true;
        }
        argv->push_back(word);
    }
    if (!placed)
        argv->push_back(file);
    return true;
}

bool IsUrl(const std::string& target)
{
    // Any case of "file:" counts, even without slashes.
    if (target.size() >= 5 && EqualsNoCase(target.substr(0, 5), "file:"))
        return true;
    if (target.empty() || !std::isalpha(static_cast<unsigned char>(target[0])))
        return false;
    size_t i = 1;
    while (i < target.size() && (std::isalnum(static_cast<unsigned char>(target[i])) || target[i] == '+' ||
                                 target[i] == '-' || target[i] == '.'))
        ++i;
    return target.compare(i, 3, "://") == 0;
}

std::string ViewerUrl(const std::string& target, const std::string& workDir)
{
    if (IsUrl(target))
        return target;
    std::string absolute = target;
    if (absolute.empty() || absolute[0] != '/') {
        std::string base = workDir;
        if (base.empty()) {
            // When workDir is empty and getcwd fails, base stays empty and "/" is used.
            char buf[4096];
            if (::getcwd(buf, sizeof buf))
                base = buf;
        }
        absolute = InWorkDir(target, base.empty() ? "/" : base);
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : absolute) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

LaunchPlan PlanViewHTMLFile(const wxString& target, const LaunchContext& ctx)
{
    const std::string t = ToBytes(target);
    const std::string workDir = ToBytes(ctx.workDir);

    wxString command;
    // The desktop's command receives the target as given, a URL included; ViewerUrl is used only
    // for the fallbacks below.
    if (ctx.desktop &&
        ctx.desktop->OpenCommandForExtension("html", kPlaceholder, &command) ==
            IDesktopAssociations::Answer::OpenCommand) {
        LaunchPlan plan;
        if (ExpandOpenCommand(command, kPlaceholder, t, &plan.argv)) {
            // argv[0] exists here, because ExpandOpenCommand fails on an empty word list.
            if (!ProgramExists(plan.argv[0], ctx.searchPath, workDir))
                return NotInstalledPlan(target, plan.argv[0]);
            return plan;
        }
    }

    // The box text is set before the viewer is chosen, so it is shown both when no viewer is found
    // and when starting one fails.
    LaunchPlan plan =
        FailedPlan(_("Could not determine the file type for extension html. Please edit your MIME types or set "
                     "the BROWSER environment variable."),
                   _("Browsing Problem"));
    const std::string url = ViewerUrl(t, workDir);
    // A non-empty BROWSER with no usable entry does not fall back to htmlView.
    if (!ctx.browser.empty()) {
        BrowserCommand(ToBytes(ctx.browser), url, ctx, &plan.argv);
    } else if (IsExecutableFile(ctx.htmlView)) {
        plan.argv = {ctx.htmlView, url};
    }
    return plan;
}

LaunchPlan PlanEditTextFile(const wxString& path, const LaunchContext& ctx)
{
    const std::string p = ToBytes(path);
    const std::string workDir = ToBytes(ctx.workDir);
    wxString command;
    LaunchPlan plan;
    // No desktop, no command, or a command that cannot be expanded each give the same log-only
    // plan.
    if (!ctx.desktop ||
        ctx.desktop->OpenCommandForMimeType("text/plain", kPlaceholder, &command) !=
            IDesktopAssociations::Answer::OpenCommand ||
        !ExpandOpenCommand(command, kPlaceholder, p, &plan.argv))
        return FailedPlan(wxString(), wxString(),
                          wxString::Format(_("Cannot edit %s: the desktop names no program for text files."), path));
    if (!ProgramExists(plan.argv[0], ctx.searchPath, workDir))
        return NotInstalledPlan(path, plan.argv[0]);
    return plan;
}

LaunchPlan PlanLaunchFile(const wxString& path, const wxString& args, const wxString& tail, const LaunchContext& ctx)
{
    const std::string p = ToBytes(path);
    const std::string a = ToBytes(args);
    const std::string workDir = ToBytes(ctx.workDir);
    // shown is the text used in messages; for example "run.sh" with args "-v" reads "run.sh -v".
    const wxString shown = args.empty() ? path : path + " " + args;

    // URLs are recognised before any file-system test.
    if (IsUrl(p))
        return PlanViewHTMLFile(path, ctx);

    // A relative directory is tested under workDir, where the child would look.
    if (IsDirectory(InWorkDir(p, workDir))) {
        wxString command;
        LaunchPlan plan;
        if (ctx.desktop &&
            ctx.desktop->OpenCommandForMimeType("inode/directory", kPlaceholder, &command) ==
                IDesktopAssociations::Answer::OpenCommand &&
            ExpandOpenCommand(command, kPlaceholder, p, &plan.argv) &&
            ProgramExists(plan.argv[0], ctx.searchPath, workDir))
            return plan;
        // Without a file manager, a browser shows the folder's listing.
        return PlanViewHTMLFile(path, ctx);
    }

    const std::string ext = Extension(p);
    if (EqualsNoCase(ext, "html") || EqualsNoCase(ext, "htm") || EqualsNoCase(ext, "sgml"))
        return PlanViewHTMLFile(path, ctx);

    // The desktop is asked for the extension as written, without lowering its case.
    if (!ext.empty()) {
        const wxString hint = tail.empty() ? _("Please install a suitable application and/or edit your MIME types.") : tail;
        wxString command;
        const auto answer = ctx.desktop ? ctx.desktop->OpenCommandForExtension(FromBytes(ext), kPlaceholder, &command)
                                        : IDesktopAssociations::Answer::NoFileType;
        if (answer == IDesktopAssociations::Answer::NoFileType)
            return FailedPlan(wxString::Format(_("Could not determine the application for extension %s.\n%s"),
                                               FromBytes(ext), hint),
                              _("Run command"));
        LaunchPlan plan;
        if (answer == IDesktopAssociations::Answer::NoOpenCommand ||
            !ExpandOpenCommand(command, kPlaceholder, p, &plan.argv))
            return FailedPlan(wxString::Format(_("Could not determine the command for running %s.\n%s"), shown, hint),
                              _("Run command"));
        if (!ProgramExists(plan.argv[0], ctx.searchPath, workDir))
            return NotInstalledPlan(shown, plan.argv[0]);
        // The arguments become one last word after the template's words, even when the template
        // puts the file elsewhere.
        if (!a.empty())
            plan.argv.push_back(a);
        return plan;
    }

    // Without an extension, the target itself is the program; a bare name is looked up on PATH.
    if (!ProgramExists(p, ctx.searchPath, workDir))
        return FailedPlan(wxString(), wxString(),
                          wxString::Format(_("Cannot run %s: it is not an executable program."), path));
    LaunchPlan plan;
    plan.argv.push_back(p);
    if (!a.empty())
        plan.argv.push_back(a);
    return plan;
}

bool RunLaunchPlan(const LaunchPlan& plan, const wxString& workDir)
{
    // A plan with an argv logs its own failure, then also reports its texts.
    if (!plan.argv.empty()) {
        if (!HasAppServices()) {
            wxLogError(_("Cannot start %s before the application has started."), FromBytes(plan.argv[0]));
        } else if (AppServices().DoGUIwxExecute(plan.argv, workDir) != 0) {
            return true;
        } else {
            wxLogError(_("Could not start %s."), FromBytes(plan.argv[0]));
        }
    }
    // The plan's texts are used only when nothing started; the box also needs AppServices.
    if (!plan.logText.empty())
        wxLogError("%s", plan.logText);
    if (!plan.boxText.empty() && HasAppServices())
        AppServices().ShowMessage(plan.boxText, plan.boxCaption);
    return false;
}

bool wxSeparateCommandAndArguments(const wxString& command, wxString& path, wxString& args)
{
    // An empty workDir makes a relative first word resolve against the process's working
    // directory.
    return SeparateCommand(command, std::string(), path, args);
}

bool LaunchFileWithArguments(const wxString& path, const wxString& args, const wxString& workDir, const wxString& tail)
{
    return RunLaunchPlan(PlanLaunchFile(path, args, tail, CurrentLaunchContext(workDir)), workDir);
}

bool wxLaunchFile(const wxString& command, const wxString& tail, const wxString& workDir)
{
    wxString path, args;
    // The result is ignored, since SeparateCommand always returns true.
    SeparateCommand(command, ToBytes(workDir), path, args);
    return LaunchFileWithArguments(path, args, workDir, tail);
}

bool wxEditTextFile(const wxString& path, const wxString& workDir)
{
    return RunLaunchPlan(PlanEditTextFile(path, CurrentLaunchContext(workDir)), workDir);
}

bool wxViewHTMLFile(const wxString& target, const wxString& workDir)
{
    return RunLaunchPlan(PlanViewHTMLFile(target, CurrentLaunchContext(workDir)), workDir);
}

long StartProcessAsync(const std::vector<std::string>& argv, const wxString& workDir)
{
    if (argv.empty() || argv[0].empty())
        return 0;
    const wxString program = FromBytes(argv[0]);
    // The check runs before anything else, so a call from another thread is refused without
    // trying.
    if (!wxThread::IsMain()) {
        wxLogError(_("Cannot start %s: programs are started on the main thread only."), program);
        return 0;
    }
    wxExecuteEnv env;
    const std::string dir = ToBytes(workDir);
    // An empty workDir leaves env.cwd empty, and the child inherits the parent's directory.
    if (!dir.empty()) {
        if (!IsDirectory(dir)) {
            wxLogError(_("Cannot start %s: the folder %s does not exist."), program, workDir);
            return 0;
        }
        // The toolkit turns the folder back into bytes with the file-name
        // conversion; decoding with that same conversion keeps every byte.
        env.cwd = wxString(dir.c_str(), *wxConvFileName);
        // An empty result means the bytes could not be decoded with the file-name conversion.
        if (env.cwd.empty()) {
            wxLogError(_("Cannot start %s: the folder name %s cannot be passed on."), program, workDir);
            return 0;
        }
    }
    const char* path = std::getenv("PATH");
    // The child's exec failure would go unnoticed once the fork succeeds, so the program is
    // checked here from the child's directory.
    if (!ProgramExists(argv[0], path ? path : "", dir)) {
        wxLogError(_("Cannot start %s: no such program."), program);
        return 0;
    }
    // The pointers point into argv's strings, which outlive the call; wxExecute needs the
    // terminating nullptr.
    std::vector<const char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(arg.c_str());
    args.push_back(nullptr);
    // With wxEXEC_ASYNC the call returns without waiting, giving the new process id, or 0 when it
    // fails.
    return wxExecute(args.data(), wxEXEC_ASYNC, nullptr, &env);
}
