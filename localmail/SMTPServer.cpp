#include "localmail/SMTPServer.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include <wx/log.h>

#include "common/ApplicationName.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "localmail/LocalDelivery.h"
#include "localmail/MTSSmtp.h"

namespace {

MailConversations g_conversations;

std::string RejectReply(const char* what)
{
    return "421 " + CurrentSMTPConfig().domain + " SMTP Server " + what + " please try again later..\r\n";
}

CMailConversationThread* MakeThread(int* cell) { return new (std::nothrow) CSpawnSMTPThread(cell); }

// Replies are small and each waits for the client's next command: none may
// sit in the send queue waiting for an acknowledgement.
const MailListenerParts kParts = {"SMTP", "SMTP", true, SMTPLog, RejectReply, MakeThread, &g_conversations};

} // namespace

CSMTPServer::CSMTPServer(const wxFileName& iniFile) : CMailListener(iniFile, "SMTP") { Start(); }

CSMTPServer::~CSMTPServer() = default;

int CSMTPServer::MTSSmtp(const wxFileName& iniFile)
{
    timespec started{};
    ::clock_gettime(CLOCK_REALTIME, &started);
    SetSMTPIniFile(ToBytes(iniFile.GetFullPath()));
    const SMTPConfig config = GetSMTPConfig();

    if (!SMTPLogOpen(config.logPath)) {
        // The log is where the server reports; without it the service is not
        // offered, and the toolkit's log is the only place left to say so.
        wxLogError("The SMTP server cannot create its log \"%s\": %s; no SMTP service", FromBytes(config.logPath),
                   wxString(std::strerror(errno)));
        return -1;
    }
    SMTPLog("SMTP Server v%s  Servicing domain: %s\n", kVersionText, config.domain.c_str());
    // What a crash left half-written is of no use to anyone; it goes before
    // the first conversation can start a file of its own.
    RemoveMailLeftovers(config, started);

    unsigned port;
    {
        std::unique_lock<std::mutex> building(ServerConfigFileLock());
        CRegistry settings;
        building.unlock();
        port = settings.smtpport & 0xFFFFu;
    }
    const int result = Listen(port, kParts);
    SMTPLogClose();
    return result;
}

CSpawnSMTPThread::CSpawnSMTPThread(int* cell) : CMailConversationThread(cell, doSMTP, g_conversations) {}

int ActiveSMTPConversations() { return g_conversations.Active(); }

void spawnSMTP(int* cell) { SpawnMailConversation(kParts, cell); }
