// Decides which mail program to start: when the user asks for the mail
// client (toolbar choice), and after a mail session that ended well (the
// after-download choice). Building one does the whole job; it keeps nothing.
//
// The selected application of the settings ([Mail] mailapp) is a command
// line the user gave. It is started as an argument vector, never through a
// shell: a text that names an executable file as a whole is that program
// (blanks in its path included); otherwise the text is split into words as
// a desktop Exec line is (quotes group, a backslash escapes, nothing is
// expanded), so no "$", ";" or quote in it can run anything else.
#pragma once

#include <string>
#include <vector>

class CLaunchMail {
public:
    // Toolbar codes ([Mail] toolbarmailapp).
    static constexpr int kToolbarIScribe = 0;
    static constexpr int kToolbarThunderbird = 1;
    static constexpr int kToolbarSystemDefault = 2;
    static constexpr int kToolbarSelected = 3;
    // After-download codes ([Mail] runapptype).
    static constexpr int kRunNothing = 0;
    static constexpr int kRunSystemDefault = 1;
    static constexpr int kRunSelected = 2;
    static constexpr int kRunIScribe = 3;
    static constexpr int kRunThunderbird = 4;

    // A negative choice: the after-download launch; otherwise the toolbar
    // launch with the choice and the command.
    CLaunchMail(int choice, const std::string& command);
    virtual ~CLaunchMail();

    // 0 i.Scribe (its box only), 1 Thunderbird, 3 the command; anything else
    // nothing. True when a program was started.
    static bool DoToolbarLaunch(int choice, const std::string& command);
    // Nothing while [Mail] transread is set; otherwise by [Mail] runapptype:
    // 2 [Mail] mailapp, 3 i.Scribe, 4 Thunderbird, anything else nothing.
    static bool DoLaunchAppAfterDownload();

    // The argument vector of a command line as described above; empty for
    // an empty or blank text, and for one with an unclosed quote.
    static std::vector<std::string> CommandArgv(const std::string& command);
    // Starts a command line without waiting; false (logged) when nothing
    // was started.
    static bool StartCommand(const std::string& command);
};
