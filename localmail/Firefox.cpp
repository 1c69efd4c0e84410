/*
 * Runs the bundled Firefox under its own profile as the browsing session. Execute sets the profile
 * online, connects and logs in to the gateway, starts the browser, watches the process at the
 * online poll interval and then says goodbye. ExecuteOffLine sets the profile offline and only
 * starts and watches the browser. Both hide the main window before the browser starts.
 */
#include "localmail/Firefox.h"

#include "common/AppServices.h"
#include "common/Latin1.h"
#include "localmail/NimboThread.h"

namespace {

// The gateway's session type for a browsing login.
constexpr int kBrowsingSessionType = 99;

std::string MessageOf(CBlockingSocketException* e)
{
    // The message is truncated to fit the buffer.
    char message[4096];
    e->GetErrorMessage(message, sizeof message);
    // The exception is caught by pointer and released here, after its text has been copied.
    e->Delete();
    return message;
}

} // namespace

std::string FindFirefoxExe()
{
    std::string dir = ToBytes(AppServices().GetAppDir());
    // Trailing slashes are dropped so that exactly one separator joins the parts. For example,
    // "/opt/app/" gives "/opt/app/firefox/firefox", and "/" gives "/firefox/firefox".
    while (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    return dir + "/firefox/firefox";
}

CFirefox::CFirefox(CNimboThread* owner)
    : CNimbo(owner), CMozillaBase(FindFirefoxExe(), std::string(), "profile.Nimbo")
{
}

CFirefox::~CFirefox() = default;

const std::vector<std::string>& CFirefox::InstanceArguments()
{
    // Built once and shared by every caller.
    static const std::vector<std::string> args{"-no-remote"};
    return args;
}

bool CFirefox::IsInstalled() { return CMozillaBase::IsInstalled(); }

bool CFirefox::SetOnline(bool online)
{
    return EditProfile("user_pref(\"browser.offline\",", !online);
}

long CFirefox::StartBrowser()
{
    return RequestStart(MozillaExecCmd(InstanceArguments()), MozillaExecArgv(InstanceArguments()),
                        ProgramDirectory());
}

bool CFirefox::Execute(std::string& error)
{
    // The offline flag is written before the connection is made, so the browser starts online
    // whether or not the login succeeds.
    SetOnline(true);
    try {
        InitConnection();
        HideMainWindow();
        if (!Login(kBrowsingSessionType)) {
            // A refused login reports the gateway's reply line as the error.
            error = ReplyLine();
            return false;
        }
        WatchProcess(StartBrowser(), OnlinePollMs());
        // Goodbye is said only once the watched browser is done; any exception skips it.
        Bye();
        return true;
    } catch (CBlockingSocketException* e) {
        error = MessageOf(e);
    } catch (...) {
        error = "Unknown error.";
    }
    return false;
}

bool CFirefox::ExecuteOffLine(std::string& error)
{
    SetOnline(false);
    HideMainWindow();
    const long pid = StartBrowser();
    WatchProcess(pid, OfflinePollMs());
    // The error text is set whatever happens. The result is true only when a process id above zero
    // came back.
    error = "Unable to execute Nimbo";
    return pid > 0;
}
