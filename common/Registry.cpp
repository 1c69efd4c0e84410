#include "common/Registry.h"

#include "common/Init.h"
#include "common/Provider.h"

namespace {

const char* const kConnectionTypeLabels[kConnectionTypeCount] = {
    "Network Connection",
    "Globalstar",
    "Iridium",
    "INMARSAT",
    "Other Satellite",
    "HF Pactor",
    "ISDN",
    "Dialup",
    "Cell Phone Dialup",
    "HF Pactor Drifa",
    "StratosNet (Inmarsat, Iridium, MSAT)",
    "Verizon Packet Network (cell phone)",
    "Async Globalstar #1",
    "Async Globalstar #2",
    "Async Iridium #1",
    "Async Iridium #2",
    "Async MSAT USA #1",
    "Async MSAT USA #2",
    "Async Inmarsat #1",
    "Async Inmarsat #2",
    "Async Generic #1 (USA)",
    "Async Generic #2 (USA)",
    "Async MSAT CAN #1",
    "Async MSAT CAN #2",
};

} // namespace

const char* ConnectionTypeLabel(int type) {
    if (type < 0 || type >= kConnectionTypeCount)
        type = 0;
    return kConnectionTypeLabels[type];
}

CRegistry::CRegistry() {
    Create();
}

CRegistry::~CRegistry() = default;

void CRegistry::Create() {
    dun_username = ovGetProfileString("Connection", "username", "");
    dun_password = ovGetProfileString("Connection", "password", "");
    connection = ovGetProfileString("Connection", "connection", "Network Connection");
    type = ovGetProfileInt("Connection", "type", 0);
    attempts = ovGetProfileInt("Connection", "attempts", 1u);
    secs = ovGetProfileInt("Connection", "secs", 30u);
    useifopen = ovGetProfileInt("Connection", "useifopen", false);
    leaveopen = ovGetProfileInt("Connection", "leaveopen", false);
    dialoveride = ovGetProfileInt("Connection", "dialoveride", false);
    phonenum = ovGetProfileString("Connection", "phonenum", "#777");
    comtimeout = ovGetProfileInt("Connection", "comtimeout", 10);

    mailapp = ovGetProfileString("Mail", "mailapp", "");
    concurrency = ovGetProfileInt("Mail", "concurrency", false);
    poplog = ovGetProfileInt("Mail", "poplog", false);
    smtplog = ovGetProfileInt("Mail", "smtplog", false);
    runapptype = ovGetProfileInt("Mail", "runapptype", 0u);
    toolbarmailapp = ovGetProfileInt("Mail", "toolbarmailapp", 1u);
    hidewhendone = ovGetProfileInt("Mail", "hidewhendone", false);
    pop3port = ovGetProfileInt("Mail", "pop3port", 1100u);
    smtpport = ovGetProfileInt("Mail", "smtpport", 2500u);
    transwrite = ovGetProfileInt("Mail", "transwrite", false);
    transread = ovGetProfileInt("Mail", "transread", false);
    transsilent = ovGetProfileInt("Mail", "transsilent", false);

    // The edition record: the installed ini file's, unless it names no agent.
    {
        CInit ini;
        const CAgentRecord agent = ini.GetAgent();
        if (agent.Agent.empty()) {
            Agent = ovGetProfileString("Agent", "Agent", "TLQ");
            AppName = ovGetProfileString("Agent", "AppName", "Orvel");
            CompanyName = ovGetProfileString("Agent", "CompanyName", kProviderCompanyName);
            Domain = ovGetProfileString("Agent", "Domain", kProviderMailDomain);
        } else {
            Agent = agent.Agent;
            AppName = agent.AppName;
            CompanyName = agent.CompanyName;
            Domain = agent.Domain;
        }
    }

    blockrestart = ovGetProfileInt("Mail", "blockrestart", true);
    autorestart = ovGetProfileInt("Mail", "autorestart", true);
    readpipe = ovGetProfileInt("Mail", "readpipe", 1u);
    writepipe = ovGetProfileInt("Mail", "writepipe", 1u);

    MailRelayAddr = ovGetProfileString("Sat", "MailRelayAddr", "0.0.0.0");
    relayflag = ovGetProfileInt("Sat", "relayflag", false);
    domain = ovGetProfileString("Sat", "domain", "");
    if (domain.empty()) {
        domain = Domain;
        if (domain.empty()) {
            CInit ini;
            domain = ini.GetDomain();
        }
        WriteSatInfo();
    }

    realname = ovGetProfileString("Gateway", "realname", "");
    username = ovGetProfileString("Gateway", "username", "");
    password = ovGetProfileString("Gateway", "password", "");
    gateway = ovGetProfileString("Gateway", "gateway", "");
    xport = ovGetProfileInt("Gateway", "xport", 23u);
    connection_timeout = ovGetProfileInt("Gateway", "connection_timeout", 60u);
    xfer_timeout = ovGetProfileInt("Gateway", "xfer_timeout", 60u);
    if (gateway.empty()) {
        gateway = std::string(kDefaultGatewayHostLabel) + "." + domain;
        WriteGatewayInfo();
    }

    outcutoffsize = ovGetProfileString("MailFilter", "outcutoffsize", "250");
    cutoffsize = ovGetProfileString("MailFilter", "cutoffsize", "50");
    smssattype = ovGetProfileInt("MailFilter", "smssattype", 0u);
    smssatnum = ovGetProfileString("MailFilter", "smssatnum", "");

    lat = ovGetProfileInt("Misc", "lat", 0);
    lon = ovGetProfileInt("Misc", "lon", 0);
    tau = ovGetProfileInt("Misc", "tau", 1);
    units = ovGetProfileString("Misc", "units", "e");
    width = ovGetProfileString("Misc", "width", "30");
    readme = ovGetProfileString("Misc", "readme", "");
    toolbarnimboapp = ovGetProfileInt("Misc", "toolbarnimboapp", 0u);
    nimbointerface = ovGetProfileInt("Misc", "nimbointerface", false);

    LogVsp = ovGetProfileInt("GPSRepeater", "LogVsp", false);

    EnableTracking = ovGetProfileInt("Tracking", "EnableTracking", false);
    StampOutGoingMail = ovGetProfileInt("Tracking", "StampOutGoingMail", false);
    AutomaticUpdates = ovGetProfileInt("Tracking", "AutomaticUpdates", false);
    UpdateInterval = ovGetProfileInt("Tracking", "UpdateInterval", 60u);
    FleetName = ovGetProfileString("Tracking", "FleetName", "");
    FleetPassword = ovGetProfileString("Tracking", "FleetPassword", "");
    RunTrack = ovGetProfileInt("Tracking", "RunTrack", 1);
    TrackAppPath = ovGetProfileString("Tracking", "TrackAppPath", "");
    StaleCutOff = ovGetProfileInt("Tracking", "StaleCutOff", 3600u);
}

void CRegistry::WriteGatewayInfo() {
    ovWriteProfileString("Gateway", "realname", realname);
    ovWriteProfileString("Gateway", "username", username);
    ovWriteProfileString("Gateway", "password", password);
    ovWriteProfileString("Gateway", "gateway", gateway);
    ovWriteProfileInt("Gateway", "xport", xport);
    ovWriteProfileInt("Gateway", "connection_timeout", connection_timeout);
    ovWriteProfileInt("Gateway", "xfer_timeout", xfer_timeout);
}

void CRegistry::WriteDUNInfo() {
    ovWriteProfileString("Connection", "username", dun_username);
    ovWriteProfileString("Connection", "password", dun_password);
    ovWriteProfileString("Connection", "connection", connection);
    ovWriteProfileInt("Connection", "type", type);
    ovWriteProfileInt("Connection", "attempts", attempts);
    ovWriteProfileInt("Connection", "secs", secs);
    ovWriteProfileInt("Connection", "useifopen", useifopen);
    ovWriteProfileInt("Connection", "leaveopen", leaveopen);
    ovWriteProfileInt("Connection", "dialoveride", dialoveride);
    ovWriteProfileString("Connection", "phonenum", phonenum);
    ovWriteProfileInt("Connection", "comtimeout", comtimeout);
}

void CRegistry::WriteMailInfo() {
    ovWriteProfileString("Mail", "mailapp", mailapp);
    ovWriteProfileInt("Mail", "concurrency", concurrency);
    ovWriteProfileInt("Mail", "poplog", poplog);
    ovWriteProfileInt("Mail", "smtplog", smtplog);
    ovWriteProfileInt("Mail", "runapptype", runapptype);
    ovWriteProfileInt("Mail", "toolbarmailapp", toolbarmailapp);
    ovWriteProfileInt("Mail", "hidewhendone", hidewhendone);
    ovWriteProfileInt("Mail", "pop3port", pop3port);
    ovWriteProfileInt("Mail", "smtpport", smtpport);
    ovWriteProfileInt("Mail", "transwrite", transwrite);
    ovWriteProfileInt("Mail", "transread", transread);
    ovWriteProfileInt("Mail", "transsilent", transsilent);
}

void CRegistry::WriteSatInfo() {
    ovWriteProfileInt("Mail", "blockrestart", blockrestart);
    ovWriteProfileInt("Mail", "autorestart", autorestart);
    ovWriteProfileInt("Mail", "readpipe", readpipe);
    ovWriteProfileInt("Mail", "writepipe", writepipe);
    ovWriteProfileString("Sat", "MailRelayAddr", MailRelayAddr);
    ovWriteProfileString("Sat", "domain", domain);
    ovWriteProfileInt("Sat", "relayflag", relayflag);
}

void CRegistry::WriteFiltInfo() {
    ovWriteProfileString("MailFilter", "outcutoffsize", outcutoffsize);
    ovWriteProfileString("MailFilter", "cutoffsize", cutoffsize);
    ovWriteProfileInt("MailFilter", "smssattype", smssattype);
    ovWriteProfileString("MailFilter", "smssatnum", smssatnum);
}

void CRegistry::WriteMISCInfo() {
    ovWriteProfileInt("Misc", "lat", lat);
    ovWriteProfileInt("Misc", "lon", lon);
    ovWriteProfileInt("Misc", "tau", tau);
    ovWriteProfileString("Misc", "units", units);
    ovWriteProfileString("Misc", "width", width);
    ovWriteProfileString("Misc", "readme", readme);
    ovWriteProfileInt("Misc", "toolbarnimboapp", toolbarnimboapp);
    ovWriteProfileInt("Misc", "nimbointerface", nimbointerface);
}

void CRegistry::WriteTrackingInfo() {
    ovWriteProfileInt("Tracking", "EnableTracking", EnableTracking);
    ovWriteProfileInt("Tracking", "StampOutGoingMail", StampOutGoingMail);
    ovWriteProfileInt("Tracking", "AutomaticUpdates", AutomaticUpdates);
    ovWriteProfileInt("Tracking", "UpdateInterval", UpdateInterval);
    ovWriteProfileString("Tracking", "FleetName", FleetName);
    ovWriteProfileString("Tracking", "FleetPassword", FleetPassword);
    ovWriteProfileInt("Tracking", "RunTrack", RunTrack);
    ovWriteProfileString("Tracking", "TrackAppPath", TrackAppPath);
    ovWriteProfileInt("Tracking", "StaleCutOff", StaleCutOff);
}
