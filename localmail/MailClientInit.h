// Points the user's mail clients at the local POP3 and SMTP servers and gives
// them the user's identity. Two clients are served side by side, whichever
// the user runs: i.Scribe, whose "scribe.ini" in the spool directory is
// written here directly, and Thunderbird, whose profile preferences are
// edited through CThunderbird. Also starts a client on request and carries
// the system's byte scrambler.
//
// Build one as a local object on the GUI thread, call operations, let it go:
// scribe.ini (kept by the ini base) is written back when the object is
// destroyed and a key was written. scribe.ini holds the scrambled POP3
// password, so a new file is created mode 0600.
#pragma once

#include <string>

#include "common/IniBase.h"
#include "localmail/Thunderbird.h"

class CMailClientInit : public CIniBase {
public:
    CMailClientInit();
    ~CMailClientInit() override;

    // i.Scribe's SmtpServer and Pop3Server, then Thunderbird's ports.
    void SetPorts(unsigned pop3Port, unsigned smtpPort);
    // The identity: address user@[Sat] domain, user name and (i.Scribe only)
    // the scrambled password.
    void SetAccountInfo(std::string user, std::string password);
    // The folders, names and plug-ins. programPath empty: the toolbar entry
    // that starts this program (tool0) is left as it is.
    void InitPaths(const std::string& programPath, const std::string& receiveFolder, const std::string& fullName,
                   const std::string& accountName);
    void InitPaths(const std::string& receiveFolder, const std::string& fullName, const std::string& accountName);
    // Asks running clients to close; on this platform they are left alone.
    void Shutdown();
    // Writes scribe.ini now. True when it and every prefs.js edit made so
    // far were written; otherwise the file that failed goes to failedFile.
    bool Save(std::string& failedFile);
    // 0: i.Scribe (only the box "iScribe not implemented yet"); 1:
    // Thunderbird, with a box saying why when it could not be started; other
    // values: nothing. True when a client was started.
    bool Launch(int client);

    // The system's scrambler (common/Scramble.h).
    static void Process(char* output, const char* input, int length);

    // The stored forms, exposed for their tests.
    // "B(L,HEX)" upper-cased, HEX the scrambled bytes.
    static std::string EncodePop3Password(const std::string& password);
    // The tool0 value for a program path.
    static std::string ToolbarEntry(const std::string& programPath);
    // text with every backslash doubled.
    static std::string DoubleBackslashes(const std::string& text);

    const std::string& ScribeFolder() const { return m_strScribeFolder; }
    const std::string& FolderFile() const { return m_strFolderFile; }
    CThunderbird& Thunderbird() { return m_Thunderbird; }

private:
    void iScribeCMailClientInit();
    void iScribeSetPorts(unsigned pop3Port, unsigned smtpPort);
    void iScribeSetAccountInfo(const std::string& user, const std::string& password);
    void iScribeInitPaths(const std::string& programPath, const std::string& receiveFolder,
                          const std::string& fullName, const std::string& accountName);
    void iScribeShutdown();
    void TBSetPorts(unsigned pop3Port, unsigned smtpPort);
    void TBSetAccountInfo(const std::string& user, const std::string& password);
    void TBInitPaths(const std::string& programPath, const std::string& receiveFolder,
                     const std::string& fullName, const std::string& accountName);
    void TBShutdown();
    bool TBLaunch();
    void WriteKey(const char* key, const std::string& value);

    std::string m_strScribeFolder; // ends with "/"
    std::string m_strHtmlPlugin;   // quoted
    std::string m_strSpellPlugin;  // quoted
    std::string m_strFolderFile;   // quoted
    std::string m_strIniPath;
    CThunderbird m_Thunderbird;
};
