#include "session/Transparent.h"

#include <mutex>
#include <string>

#include "common/AppServices.h"
#include "common/FdIO.h"
#include "common/RegistryBase.h"

namespace {

// The three switches of [Mail].
struct TransparentSwitches {
    bool transread = false;
    bool transwrite = false;
    bool transsilent = false;
};

// The bytes of a settings file ("" when it cannot be read). Comparing bytes,
// not times or sizes, sees every change, however quickly one follows another.
std::string ContentOf(const std::string& path)
{
    std::string bytes;
    ReadWholeFile(path, bytes);
    return bytes;
}

std::mutex g_cacheLock;
bool g_cacheValid = false;
std::string g_localPath;
std::string g_globalPath;
std::string g_localBytes;
std::string g_globalBytes;
TransparentSwitches g_switches;

// The switches as the settings files hold them now, so a change on the
// settings dialog applies to the next login or stored message. A trigger
// runs for every stored message: an unchanged file is not parsed again.
TransparentSwitches ReadSwitches()
{
    std::lock_guard<std::mutex> lock(g_cacheLock);
    const std::string globalPath = CRegistryBase::GlobalFilePath();
    if (g_localPath.empty())
        g_localPath = CRegistryBase::LocalFilePath();
    std::string local = ContentOf(g_localPath);
    std::string global = ContentOf(globalPath);
    if (g_cacheValid && globalPath == g_globalPath && local == g_localBytes && global == g_globalBytes)
        return g_switches;

    CRegistryBase settings;
    TransparentSwitches s;
    s.transread = settings.ovGetProfileInt("Mail", "transread", false);
    s.transwrite = settings.ovGetProfileInt("Mail", "transwrite", false);
    s.transsilent = settings.ovGetProfileInt("Mail", "transsilent", false);
    g_switches = s;
    g_globalPath = globalPath;
    g_localBytes = std::move(local);
    g_globalBytes = std::move(global);
    g_cacheValid = true;
    return s;
}

} // namespace

void CTransparent::FetchMail()
{
    const TransparentSwitches s = ReadSwitches();
    if (s.transread)
        DoMailSession(s.transsilent);
}

void CTransparent::SendMail()
{
    const TransparentSwitches s = ReadSwitches();
    if (s.transread && s.transwrite)
        DoMailSession(s.transsilent);
}

void CTransparent::DoMailSession(bool silent)
{
    if (!HasAppServices())
        return;
    IAppServices& app = AppServices();
    if (!silent)
        PostCommandEvent(app.GetAppSink(), ID_TASKBAR_RESTORE);
    PostCommandEvent(app.GetEventSink(), ID_START_TRANSFER);
}
