/*
 * Points two mail clients at the local mail servers. i.Scribe settings are written as keys of the
 * [Properties] section of scribe.ini in the spool directory, through the ini base this class
 * builds on. Thunderbird settings go into its profile through m_Thunderbird. Each public operation
 * runs its i.Scribe half first and then its Thunderbird half. The constructor builds the plugin
 * and folder paths that InitPaths later writes, and Save reports the first file that could not be
 * written.
 */
#include "localmail/MailClientInit.h"

#include <cctype>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

#include "common/AppServices.h"
#include "common/Init.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "common/Scramble.h"
#include "common/unix.h"

namespace {

// Every i.Scribe key this class writes goes into this one section.
const char kSection[] = "Properties";

// Appends "/" only when it is missing; an empty text stays empty, so "" plus "scribe.ini" gives a
// bare file name.
std::string WithSlash(std::string dir)
{
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir;
}

std::string SpoolDir() { return WithSlash(ToBytes(AppServices().GetSpoolDir())); }

std::string ScribeIniPath() { return SpoolDir() + "scribe.ini"; }

// stat follows links; a missing path or a directory gives false.
bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Adds the quotes around the text as it is, with nothing escaped inside; ToolbarEntry does its own
// escaping before quoting.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// [Sat] domain as the settings give it, fallbacks included.
std::string MailDomain()
{
    CRegistry settings;
    return settings.domain;
}

} // namespace

// i.Scribe keeps this file as well: an empty one is no loss of ours, and
// its keys before any header are its own.
CMailClientInit::CMailClientInit()
    : CIniBase(ScribeIniPath(), ConfigFileKind{nullptr, nullptr, true, true}, 0600, EmptyConfigFile::Possible)
{
    // Fills the paths before any operation can write them into keys.
    iScribeCMailClientInit();
}

CMailClientInit::~CMailClientInit() = default;

void CMailClientInit::iScribeCMailClientInit()
{
    m_strScribeFolder = WithSlash(ToBytes(AppServices().GetAppDir())) + "iScribe/";
    // The plugin and folder members are stored already quoted, so InitPaths doubles the
    // backslashes of the quoted text.
    m_strHtmlPlugin = Quoted(m_strScribeFolder + "iehtml-win32/scribe_html.dll");
    m_strSpellPlugin = Quoted(m_strScribeFolder + "aspell-win32/scribe_spell.dll");
    const std::string inSpool = SpoolDir() + "folders.mail2";
    // A regular folders.mail2 in the spool directory wins; otherwise the one in the iScribe folder
    // is used.
    m_strFolderFile = Quoted(IsRegularFile(inSpool) ? inSpool : m_strScribeFolder + "folders.mail2");
    m_strIniPath = ScribeIniPath();
}

void CMailClientInit::Process(char* output, const char* input, int length) { ::Process(output, input, length); }

// Only backslashes are doubled, so "a\b" becomes "a\\b"; every other byte, "/" included, is copied
// unchanged.
std::string CMailClientInit::DoubleBackslashes(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string CMailClientInit::EncodePop3Password(const std::string& password)
{
    // The whole password is scrambled, however long; nothing is cut.
    std::vector<char> scrambled(password.size());
    // Process fills exactly password.size() bytes. An empty password gives "B(0,)".
    Process(scrambled.data(), password.data(), static_cast<int>(password.size()));
    std::string hex;
    hex.reserve(2 * scrambled.size());
    for (const char c : scrambled) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        hex += digits;
    }
    std::string text = "B(" + std::to_string(password.size()) + "," + hex + ")";
    // The whole text is upper-cased, hex digits included, so a scrambled byte 0xab is written as
    // "AB".
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string CMailClientInit::ToolbarEntry(const std::string& programPath)
{
    // Backslashes are doubled first, and only then is each quote and apostrophe prefixed, so the
    // prefixes added here are not doubled again. For example, a path C:\x ends up as
    // execute(\'C:\\x\').
    const std::string entry = "\"Dizezizo Zovoded\",35,\"execute('" + programPath + "')\"";
    std::string escaped;
    for (const char c : DoubleBackslashes(entry)) {
        if (c == '"' || c == '\'')
            escaped += '\\';
        escaped += c;
    }
    return Quoted(escaped);
}

void CMailClientInit::WriteKey(const char* key, const std::string& value)
{
    // A value the file cannot hold is refused and logged by the ini base;
    // the remaining keys are still written.
    ovWritePrivateProfileString(kSection, key, value.c_str());
}

// --- Operations ---------------------------------------------------------------

void CMailClientInit::SetPorts(unsigned pop3Port, unsigned smtpPort)
{
    iScribeSetPorts(pop3Port, smtpPort);
    TBSetPorts(pop3Port, smtpPort);
}

void CMailClientInit::SetAccountInfo(std::string user, std::string password)
{
    iScribeSetAccountInfo(user, password);
    TBSetAccountInfo(user, password);
}

void CMailClientInit::InitPaths(const std::string& programPath, const std::string& receiveFolder,
                                const std::string& fullName, const std::string& accountName)
{
    iScribeInitPaths(programPath, receiveFolder, fullName, accountName);
    TBInitPaths(programPath, receiveFolder, fullName, accountName);
}

void CMailClientInit::InitPaths(const std::string& receiveFolder, const std::string& fullName,
                                const std::string& accountName)
{
    // An empty programPath makes iScribeInitPaths skip the tool0 key.
    InitPaths(std::string(), receiveFolder, fullName, accountName);
}

void CMailClientInit::Shutdown()
{
    iScribeShutdown();
    TBShutdown();
}

bool CMailClientInit::Save(std::string& failedFile)
{
    // The ini file is checked first, so when both writes fail only its path is reported.
    if (!Flush()) {
        failedFile = m_strIniPath;
        return false;
    }
    if (!m_Thunderbird.FailedWrite().empty()) {
        failedFile = m_Thunderbird.FailedWrite();
        return false;
    }
    return true;
}

bool CMailClientInit::Launch(int client)
{
    // 0 is i.Scribe, which only shows a message; 1 is Thunderbird; any other value returns false.
    switch (client) {
    case 0:
        AppServices().ShowMessage("iScribe not implemented yet", "Message");
        return false;
    case 1:
        return TBLaunch();
    default:
        return false;
    }
}

// --- i.Scribe ---------------------------------------------------------------

void CMailClientInit::iScribeSetPorts(unsigned pop3Port, unsigned smtpPort)
{
    WriteKey("SmtpServer", Quoted("127.0.0.1:" + std::to_string(smtpPort)));
    WriteKey("Pop3Server", Quoted("127.0.0.1:" + std::to_string(pop3Port)));
}

void CMailClientInit::iScribeSetAccountInfo(const std::string& user, const std::string& password)
{
    // The domain is read from the settings on each call, and the same quoted address fills both
    // keys.
    const std::string address = Quoted(user + "@" + MailDomain());
    WriteKey("EmailAddr", address);
    WriteKey("ReplyToEmail", address);
    WriteKey("Pop3Name", Quoted(user));
    WriteKey("Pop3EPw", EncodePop3Password(password));
}

void CMailClientInit::iScribeInitPaths(const std::string& programPath, const std::string& receiveFolder,
                                       const std::string& fullName, const std::string& accountName)
{
    if (!programPath.empty())
        WriteKey("tool0", ToolbarEntry(programPath));
    // CInit supplies the inbox and spool paths; the receive folder is joined to the spool path
    // with a "/".
    CInit ini;
    WriteKey("SndHotFolder", Quoted(DoubleBackslashes(ini.GetInBoxPath())));
    WriteKey("RecHotFolder", Quoted(DoubleBackslashes(WithSlash(ini.GetSpoolPath()) + receiveFolder)));
    WriteKey("AccName", Quoted(accountName));
    WriteKey("UserName", Quoted(fullName));
    const std::string folders = DoubleBackslashes(m_strFolderFile);
    // The same escaped folder file fills all three folder keys.
    WriteKey("Win32-Folders", folders);
    WriteKey("FolderMru.0", folders);
    WriteKey("FolderMru.1", folders);
    WriteKey("Plugin.0", DoubleBackslashes(m_strSpellPlugin));
    WriteKey("Plugin.1", DoubleBackslashes(m_strHtmlPlugin));
}

// The process is matched by its image name.
void CMailClientInit::iScribeShutdown() { CKillProcess().KillProcess("scribe.exe"); }

// --- Thunderbird ------------------------------------------------------------

void CMailClientInit::TBSetPorts(unsigned pop3Port, unsigned smtpPort)
{
    m_Thunderbird.EditProfile("mail.smtpserver.smtp1.port", smtpPort);
    m_Thunderbird.EditProfile("mail.server.server2.port", pop3Port);
}

void CMailClientInit::TBSetAccountInfo(const std::string& user, const std::string& /*password*/)
{
    // The password never goes into the Thunderbird profile.
    const std::string address = user + "@" + MailDomain();
    m_Thunderbird.EditProfile("mail.server.server2.userName", user);
    m_Thunderbird.EditProfile("mail.identity.id1.reply_to", address);
    m_Thunderbird.EditProfile("mail.identity.id1.useremail", address);
}

void CMailClientInit::TBInitPaths(const std::string& /*programPath*/, const std::string& /*receiveFolder*/,
                                  const std::string& fullName, const std::string& accountName)
{
    m_Thunderbird.EditProfile("mail.identity.id1.fullName", fullName);
    m_Thunderbird.EditProfile("mail.server.server2.name", accountName);
    m_Thunderbird.EditProfile("mail.smtpserver.smtp1.description", accountName);
}

void CMailClientInit::TBShutdown() { CKillProcess().KillProcess("thunderbird.exe"); }

bool CMailClientInit::TBLaunch()
{
    std::string error;
    if (m_Thunderbird.Execute(error))
        return true;
    // The error text is shown only on failure; success shows nothing.
    AppServices().ShowMessage(FromBytes(error), "Message");
    return false;
}
