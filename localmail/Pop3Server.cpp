#include "localmail/Pop3Server.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include <wx/log.h>

#include "common/ApplicationName.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "localmail/MTSPop3.h"

namespace {

MailConversations g_conversations;

std::string RejectReply(const char* what)
{
    return std::string("-ERR ") + CurrentPOP3Config().domain + " POP3 Server " + what + " please try again later..\r\n";
}

CMailConversationThread* MakeThread(int* cell) { return new (std::nothrow) CSpawnPOPThread(cell); }

const MailListenerParts kParts = {"POP", "POP3", false, POP3Log, RejectReply, MakeThread, &g_conversations};

} // namespace

CPop3Server::CPop3Server(const wxFileName& iniFile) : CMailListener(iniFile, "POP3") { Start(); }

CPop3Server::~CPop3Server() = default;

int CPop3Server::MTSPop3(const wxFileName& iniFile)
{
    SetPOP3IniFile(ToBytes(iniFile.GetFullPath()));
    const POP3Config config = GetPOP3Config();

    if (!POP3LogOpen(config.logPath)) {
        // The log is where the server reports; without it the service is not
        // offered, and the toolkit's log is the only place left to say so.
        wxLogError("The POP3 server cannot create its log \"%s\": %s; no POP3 service",
                   FromBytes(config.logPath), wxString(std::strerror(errno)));
        return -1;
    }
    POP3Log("POP3 Server v%s  Servicing domain: %s\n", kVersionText, config.domain.c_str());

    unsigned port;
    {
        CRegistry settings;
        port = settings.pop3port & 0xFFFFu;
    }
    // The log stays open afterwards: conversations still running write to it.
    return Listen(port, kParts);
}

CSpawnPOPThread::CSpawnPOPThread(int* cell) : CMailConversationThread(cell, doPOP, g_conversations) {}

int ActivePOP3Conversations() { return g_conversations.Active(); }

void spawnPOP(int* cell) { SpawnMailConversation(kParts, cell); }
