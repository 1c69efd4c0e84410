// Every setting of the system, one public member per key, loaded with its
// built-in default when the object is constructed. Change settings by
// setting members and calling the writer of their section; the changed keys
// reach the file when the object is destroyed.
//
// Constructing one also reads the mail-server ini file (the agent record,
// and the domain when none is stored), so the application services must be
// installed first (common/AppServices.h).
#pragma once

#include <string>

#include "common/RegistryBase.h"

// The connection types of [Connection] type, 0 to 23.
inline constexpr int kConnectionTypeCount = 24;
// The label of a connection type, as the settings dialog offers it; type 0
// ("Network Connection") for a number outside 0..23.
const char* ConnectionTypeLabel(int type);

class CRegistry : public CRegistryBase {
public:
    CRegistry();
    ~CRegistry() override;

    // Loads every member afresh from this object's in-memory copy of the
    // file (not from disk), deriving [Sat] domain and [Gateway] gateway when
    // they are empty and storing them.
    void Create();

    // Each stores its section's keys from the members.
    void WriteGatewayInfo();
    void WriteDUNInfo();
    void WriteMailInfo();
    void WriteSatInfo(); // also [Mail] blockrestart, autorestart, readpipe, writepipe
    void WriteFiltInfo();
    void WriteMISCInfo();
    void WriteTrackingInfo();

    // [Gateway]
    std::string realname;
    std::string username; // the main identity, lower case
    std::string password;
    std::string gateway; // default: label "." domain
    unsigned xport = 23;
    unsigned connection_timeout = 60;
    unsigned xfer_timeout = 60;

    // [Connection] (its "username" and "password" keys)
    std::string dun_username;
    std::string dun_password;
    std::string connection; // "Network Connection" or a peer file name
    int type = 0;
    unsigned attempts = 1;
    unsigned secs = 30;
    bool useifopen = false;
    bool leaveopen = false;
    bool dialoveride = false;
    std::string phonenum; // "#777"
    int comtimeout = 10;

    // [Mail]
    std::string mailapp;
    bool concurrency = false;
    bool poplog = false;
    bool smtplog = false;
    unsigned runapptype = 0;
    unsigned toolbarmailapp = 1;
    bool hidewhendone = false;
    unsigned pop3port = 1100;
    unsigned smtpport = 2500;
    bool transwrite = false;
    bool transread = false;
    bool transsilent = false;
    // [Mail], stored by WriteSatInfo
    bool blockrestart = true;
    bool autorestart = true;
    unsigned readpipe = 1;
    unsigned writepipe = 1;

    // [Sat]
    std::string MailRelayAddr; // "0.0.0.0"
    bool relayflag = false;
    std::string domain; // default: [Agent] Domain, else the ini's domain

    // [MailFilter]
    std::string outcutoffsize; // "250"
    std::string cutoffsize;    // "50"
    unsigned smssattype = 0;
    std::string smssatnum;

    // [GPSRepeater] (no writer)
    bool LogVsp = false;

    // [Tracking]
    bool EnableTracking = false;
    bool StampOutGoingMail = false;
    bool AutomaticUpdates = false;
    unsigned UpdateInterval = 60;
    std::string FleetName;
    std::string FleetPassword;
    int RunTrack = 1;
    std::string TrackAppPath;
    unsigned StaleCutOff = 3600;

    // The agent record: the ini file's [Agent] when its Agent is set, else
    // the settings file's [Agent] (never written).
    std::string Agent;       // "TLQ"
    std::string AppName;     // "Orvel"
    std::string CompanyName; // kProviderCompanyName
    std::string Domain;      // kProviderMailDomain

    // [Misc]
    int lat = 0;
    int lon = 0;
    int tau = 1;
    std::string units; // "e"
    std::string width; // "30"
    std::string readme;
    unsigned toolbarnimboapp = 0;
    bool nimbointerface = false;
};
