// Every setting of the system, one public member per key, loaded with its
// built-in default when the object is constructed. Each key, its member and
// its default are described once, section by section, in Registry.cpp.
// Change settings by setting members and calling the writer of their
// section; the changed keys reach the file when the object is destroyed.
//
// Constructing one also reads the mail-server ini file (the agent record,
// and the domain when none is stored), so the application services must be
// installed first (common/AppServices.h).
#pragma once

#include <string>

#include "common/Init.h"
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

    // The main identity for the start-up provisioning: the user name, and
    // the password only where the file gives it; what damage to the file
    // took is said so.
    MainIdentity GetMainIdentity() const;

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
    unsigned xport{};
    unsigned connection_timeout{};
    unsigned xfer_timeout{};

    // [Connection] (its "username" and "password" keys)
    std::string dun_username;
    std::string dun_password;
    std::string connection; // "Network Connection" or a peer file name
    int type{};
    unsigned attempts{};
    unsigned secs{};
    bool useifopen{};
    bool leaveopen{};
    bool dialoveride{};
    std::string phonenum;
    int comtimeout{};

    // [Mail]
    std::string mailapp;
    bool concurrency{};
    bool poplog{};
    bool smtplog{};
    unsigned runapptype{};
    unsigned toolbarmailapp{};
    bool hidewhendone{};
    unsigned pop3port{};
    unsigned smtpport{};
    bool transwrite{};
    bool transread{};
    bool transsilent{};
    // [Mail], stored by WriteSatInfo
    bool blockrestart{};
    bool autorestart{};
    unsigned readpipe{};
    unsigned writepipe{};

    // [Sat]
    std::string MailRelayAddr;
    bool relayflag{};
    std::string domain; // default: [Agent] Domain, else the ini's domain

    // [MailFilter]
    std::string outcutoffsize;
    std::string cutoffsize;
    unsigned smssattype{};
    std::string smssatnum;

    // [GPSRepeater] (no writer)
    bool LogVsp{};

    // [Tracking]
    bool EnableTracking{};
    bool StampOutGoingMail{};
    bool AutomaticUpdates{};
    unsigned UpdateInterval{};
    std::string FleetName;
    std::string FleetPassword;
    int RunTrack{};
    std::string TrackAppPath;
    unsigned StaleCutOff{};

    // The agent record: the ini file's [Agent] when its Agent is set, else
    // the settings file's [Agent] (never written).
    std::string Agent;
    std::string AppName;
    std::string CompanyName;
    std::string Domain;

    // [Misc]
    int lat{};
    int lon{};
    int tau{};
    std::string units;
    std::string width;
    std::string readme;
    unsigned toolbarnimboapp{};
    bool nimbointerface{};
};
