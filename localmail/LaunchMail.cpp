/*
 * Starts a mail application, chosen either by a toolbar choice or, when no choice is given, by the
 * stored settings after a download. The two built-in clients start through the mail-client
 * launcher. A selected application runs as a command line, tried first as a single executable path
 * and then split into words.
 */
#include "localmail/LaunchMail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>

#include "common/AppServices.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "common/launch.h"
#include "localmail/MailClientInit.h"

namespace {

// Requires a regular file that the process may execute; a directory fails.
bool IsExecutableFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string Trimmed(const std::string& text)
{
    // For example, "  mail -x \n" becomes "mail -x".
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool LaunchClient(int client)
{
    CMailClientInit init;
    return init.Launch(client);
}

} // namespace

CLaunchMail::CLaunchMail(int choice, const std::string& command)
{
    // A negative choice selects the after-download path. The constructor drops the launch result.
    if (choice < 0)
        DoLaunchAppAfterDownload();
    else
        DoToolbarLaunch(choice, command);
}

CLaunchMail::~CLaunchMail() = default;

std::vector<std::string> CLaunchMail::CommandArgv(const std::string& command)
{
    const std::string text = Trimmed(command);
    if (text.empty())
        return {};
    // The whole text is tried as one path first, so a path containing spaces, such as "/opt/My
    // Mail/app", runs without quoting.
    if (IsExecutableFile(text))
        return {text};
    std::vector<std::string> words;
    // An empty first word is treated like a split failure.
    if (!SplitCommandWords(text, &words) || words.empty() || words[0].empty())
        return {};
    return words;
}

bool CLaunchMail::StartCommand(const std::string& command)
{
    // An empty command fails without logging anything.
    if (Trimmed(command).empty())
        return false;
    const std::vector<std::string> argv = CommandArgv(command);
    if (argv.empty()) {
        wxLogError("Cannot start the mail application \"%s\": the command line has an unclosed quote.",
                   FromBytes(command));
        return false;
    }
    // A result above zero is taken as a started process.
    if (AppServices().DoGUIwxExecute(argv, wxString()) > 0)
        return true;
    wxLogError("The mail application \"%s\" could not be started.", FromBytes(command));
    return false;
}

bool CLaunchMail::DoToolbarLaunch(int choice, const std::string& command)
{
    switch (choice) {
    case kToolbarIScribe:
        return LaunchClient(0);
    case kToolbarThunderbird:
        return LaunchClient(1);
    case kToolbarSelected:
        return StartCommand(command);
    default:
        // The system default mail application has no launcher here.
        return false;
    }
}

bool CLaunchMail::DoLaunchAppAfterDownload()
{
    unsigned runType;
    std::string command;
    {
        CRegistry settings;
        // When transread is set, nothing is launched after a download.
        if (settings.transread)
            return false;
        runType = settings.runapptype;
        command = settings.mailapp;
    }
    // The settings object is closed before anything is launched.
    switch (runType) {
    case kRunSelected:
        return StartCommand(command);
    case kRunIScribe:
        return LaunchClient(0);
    case kRunThunderbird:
        return LaunchClient(1);
    default:
        return false;
    }
}
