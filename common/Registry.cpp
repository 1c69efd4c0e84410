/*
 * Describes each settings section once, as a table of keys that binds a key name, a CRegistry
 * member and a built-in default. Loading reads each key through the base class's profile calls
 * into its member, and each writer stores its table's members back. Create loads the sections in a
 * fixed order because later defaults are derived from earlier values: [Sat] domain comes from the
 * agent record, and [Gateway] gateway from domain. IsSettingsKey, handed out through
 * SettingsFileKind, tells the config file which section and key pairs belong to these tables.
 */
#include "common/Registry.h"

#include <cstddef>
#include <cstring>
#include <variant>

#include "common/Init.h"
#include "common/Provider.h"
#include "common/SafeName.h"

namespace {

// The position in this array is the stored [Connection] type number, so reordering the entries
// changes what every saved type means.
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

// One key of a section: its name, the member that holds it and its built-in
// default. Loading reads the key into the member, storing writes the member.
class Key {
public:
    // A string default stays a const char* so the tables can be constexpr, and it is passed as is
    // to ovGetProfileString.
    constexpr Key(const char* name, std::string CRegistry::*member, const char* def)
        : name_(name), field_(Field<std::string, const char*>{member, def}) {}
    constexpr Key(const char* name, int CRegistry::*member, int def)
        : name_(name), field_(Field<int>{member, def}) {}
    constexpr Key(const char* name, unsigned CRegistry::*member, unsigned def)
        : name_(name), field_(Field<unsigned>{member, def}) {}
    constexpr Key(const char* name, bool CRegistry::*member, bool def)
        : name_(name), field_(Field<bool>{member, def}) {}

    // std::visit picks the stored Field, and the type of f.def chooses the Read overload: a const
    // char* default reads a string, and an int, unsigned or bool default reads a number.
    void Load(CRegistry& r, const std::string& section) const {
        std::visit([&](const auto& f) { r.*f.member = Read(r, section, f.def); }, field_);
    }
    void Store(CRegistry& r, const std::string& section) const {
        std::visit([&](const auto& f) { Write(r, section, r.*f.member); }, field_);
    }
    const char* Name() const { return name_; }

private:
    // Default differs from T only for strings, where the default is kept as a pointer and the
    // member is a std::string.
    template <typename T, typename Default = T> struct Field {
        T CRegistry::*member;
        Default def;
    };

    std::string Read(CRegistry& r, const std::string& section, const char* def) const {
        return r.ovGetProfileString(section, name_, def);
    }
    // Serves int, unsigned and bool members alike; the value read through ovGetProfileInt is
    // assigned to the member, with the default passed as a Number.
    template <typename Number> Number Read(CRegistry& r, const std::string& section, Number def) const {
        return r.ovGetProfileInt(section, name_, def);
    }
    void Write(CRegistry& r, const std::string& section, const std::string& value) const {
        r.ovWriteProfileString(section, name_, value);
    }
    template <typename Number> void Write(CRegistry& r, const std::string& section, Number value) const {
        r.ovWriteProfileInt(section, name_, value);
    }

    const char* name_;
    // Exactly one of the four kinds is held per key, fixed at construction by the overload the
    // member pointer's type selects.
    std::variant<Field<std::string, const char*>, Field<int>, Field<unsigned>, Field<bool>> field_;
};

// The keys of one section that are loaded and stored together, in the order
// their writer stores them (which is the order new keys take in the file).
template <std::size_t N> struct Section {
    const char* name;
    // The deduction guide below sizes this array from the initializer, so adding a key to a table
    // needs no count changed by hand.
    Key keys[N];

    void Load(CRegistry& r) const {
        for (const Key& k : keys)
            k.Load(r, name);
    }
    void Store(CRegistry& r) const {
        for (const Key& k : keys)
            k.Store(r, name);
    }
    // Stores the one key a loading derives. Nothing else: the defaults of
    // the other keys stand in for keys the file does not give, and one
    // stored would be read by the next start as what the user gave (an
    // empty [Gateway] password then replaces the identity's POP3 password).
    // Nor is a key stored that damage to either file took: a derived value
    // is not written over what the user entered (the damaged line stays in
    // the file, or in its copy, until entered again).
    void StoreDerived(CRegistry& r, const char* key) const {
        // A key that damage to either file took is skipped entirely, even though its member now
        // holds a derived value.
        if (r.LostToDamageInEither(name, key))
            return;
        for (const Key& k : keys)
            if (std::strcmp(k.Name(), key) == 0)
                k.Store(r, name);
    }
    // Both the section and the key compare in ASCII lower case, so "GATEWAY"/"Gateway" matches the
    // table entry "Gateway"/"gateway".
    bool Has(const std::string& section, const std::string& key) const {
        if (AsciiLower(section) != AsciiLower(name))
            return false;
        for (const Key& k : keys)
            if (AsciiLower(key) == AsciiLower(k.Name()))
                return true;
        return false;
    }
};

// The number of keys comes from the table (also for compilers that deduce
// no aggregate's arguments by themselves).
template <std::size_t N> Section(const char*, const Key (&)[N]) -> Section<N>;

using R = CRegistry;

// The same key name may appear in several sections and bind different members: [Connection]
// username fills dun_username, not the [Gateway] username.
constexpr Section kConnection{"Connection",
                              {
                                  {"username", &R::dun_username, ""},
                                  {"password", &R::dun_password, ""},
                                  {"connection", &R::connection, "Network Connection"},
                                  {"type", &R::type, 0},
                                  {"attempts", &R::attempts, 1u},
                                  {"secs", &R::secs, 30u},
                                  {"useifopen", &R::useifopen, false},
                                  {"leaveopen", &R::leaveopen, false},
                                  {"dialoveride", &R::dialoveride, false},
                                  {"phonenum", &R::phonenum, "#777"},
                                  {"comtimeout", &R::comtimeout, 10},
                              }};

constexpr Section kMail{"Mail",
                        {
                            {"mailapp", &R::mailapp, ""},
                            {"concurrency", &R::concurrency, false},
                            {"poplog", &R::poplog, false},
                            {"smtplog", &R::smtplog, false},
                            {"runapptype", &R::runapptype, 0u},
                            {"toolbarmailapp", &R::toolbarmailapp, 1u},
                            {"hidewhendone", &R::hidewhendone, false},
                            {"pop3port", &R::pop3port, 1100u},
                            {"smtpport", &R::smtpport, 2500u},
                            {"transwrite", &R::transwrite, false},
                            {"transread", &R::transread, false},
                            {"transsilent", &R::transsilent, false},
                        }};

// The keys of [Mail] that WriteSatInfo stores.
constexpr Section kMailOfSat{"Mail",
                             {
                                 {"blockrestart", &R::blockrestart, true},
                                 {"autorestart", &R::autorestart, true},
                                 {"readpipe", &R::readpipe, 1u},
                                 {"writepipe", &R::writepipe, 1u},
                             }};

// domain: empty here, derived in Create.
constexpr Section kSat{"Sat",
                       {
                           {"MailRelayAddr", &R::MailRelayAddr, "0.0.0.0"},
                           {"domain", &R::domain, ""},
                           {"relayflag", &R::relayflag, false},
                       }};

// gateway: empty here, derived in Create.
constexpr Section kGateway{"Gateway",
                           {
                               {"realname", &R::realname, ""},
                               {"username", &R::username, ""},
                               {"password", &R::password, ""},
                               {"gateway", &R::gateway, ""},
                               {"xport", &R::xport, 23u},
                               {"connection_timeout", &R::connection_timeout, 60u},
                               {"xfer_timeout", &R::xfer_timeout, 60u},
                           }};

constexpr Section kMailFilter{"MailFilter",
                              {
                                  {"outcutoffsize", &R::outcutoffsize, "250"},
                                  {"cutoffsize", &R::cutoffsize, "50"},
                                  {"smssattype", &R::smssattype, 0u},
                                  {"smssatnum", &R::smssatnum, ""},
                              }};

constexpr Section kMisc{"Misc",
                        {
                            {"lat", &R::lat, 0},
                            {"lon", &R::lon, 0},
                            {"tau", &R::tau, 1},
                            {"units", &R::units, "e"},
                            {"width", &R::width, "30"},
                            {"readme", &R::readme, ""},
                            {"toolbarnimboapp", &R::toolbarnimboapp, 0u},
                            {"nimbointerface", &R::nimbointerface, false},
                        }};

// Loaded only; nothing stores it.
constexpr Section kGPSRepeater{"GPSRepeater",
                               {
                                   {"LogVsp", &R::LogVsp, false},
                               }};

constexpr Section kTracking{"Tracking",
                            {
                                {"EnableTracking", &R::EnableTracking, false},
                                {"StampOutGoingMail", &R::StampOutGoingMail, false},
                                {"AutomaticUpdates", &R::AutomaticUpdates, false},
                                {"UpdateInterval", &R::UpdateInterval, 60u},
                                {"FleetName", &R::FleetName, ""},
                                {"FleetPassword", &R::FleetPassword, ""},
                                {"RunTrack", &R::RunTrack, 1},
                                {"TrackAppPath", &R::TrackAppPath, ""},
                                {"StaleCutOff", &R::StaleCutOff, 3600u},
                            }};

// The edition record of the settings file, read when the ini file names no
// agent; never stored.
constexpr Section kAgent{"Agent",
                         {
                             {"Agent", &R::Agent, "TLQ"},
                             {"AppName", &R::AppName, "Orvel"},
                             {"CompanyName", &R::CompanyName, kProviderCompanyName},
                             {"Domain", &R::Domain, kProviderMailDomain},
                         }};

// A pair is known when any table has it. [Mail] is checked in two tables because its keys are
// split between kMail and kMailOfSat.
bool IsSettingsKey(const std::string& section, const std::string& key) {
    return kConnection.Has(section, key) || kMail.Has(section, key) || kMailOfSat.Has(section, key) ||
           kSat.Has(section, key) || kGateway.Has(section, key) || kMailFilter.Has(section, key) ||
           kMisc.Has(section, key) || kGPSRepeater.Has(section, key) || kTracking.Has(section, key) ||
           kAgent.Has(section, key);
}

} // namespace

// Only knowsKey is set, and the remaining fields keep ConfigFileKind's own defaults.
ConfigFileKind SettingsFileKind() {
    ConfigFileKind kind;
    kind.knowsKey = IsSettingsKey;
    return kind;
}

// Out-of-range numbers fall back to type 0, so both 24 and -1 give "Network Connection".
const char* ConnectionTypeLabel(int type) {
    if (type < 0 || type >= kConnectionTypeCount)
        type = 0;
    return kConnectionTypeLabels[type];
}

CRegistry::CRegistry() {
    Create();
}

CRegistry::~CRegistry() = default;

// The order matters: the agent record must be loaded before [Sat], so that domain can default to
// Domain, and [Sat] before [Gateway], whose default is built from domain.
void CRegistry::Create() {
    kConnection.Load(*this);
    kMail.Load(*this);

    // The edition record: the installed ini file's, unless it names no agent.
    {
        // This CInit lives only for this block, so the ini file is released before the remaining
        // sections load.
        CInit ini;
        const CAgentRecord agent = ini.GetAgent();
        // An empty Agent in the ini file means the whole record comes from the settings file's
        // [Agent], whose defaults are the provider constants. Otherwise all four fields are taken
        // from the ini file.
        if (agent.Agent.empty()) {
            kAgent.Load(*this);
        } else {
            Agent = agent.Agent;
            AppName = agent.AppName;
            CompanyName = agent.CompanyName;
            Domain = agent.Domain;
        }
    }

    kMailOfSat.Load(*this);
    kSat.Load(*this);
    // The fallback chain runs from the stored [Sat] domain to the agent's Domain and then to the
    // ini file's domain. For example, with no stored domain and Domain "orvelmail.example", domain
    // becomes "orvelmail.example".
    if (domain.empty()) {
        domain = Domain;
        if (domain.empty()) {
            CInit ini;
            domain = ini.GetDomain();
        }
        // Only "domain" is stored, so none of [Sat]'s other defaults is written as if the user had
        // given it.
        kSat.StoreDerived(*this, "domain");
    }

    kGateway.Load(*this);
    if (gateway.empty()) {
        // The host label and domain are joined with a dot, for example "gateway" and
        // "orvelmail.example" give "gateway.orvelmail.example". This runs after the domain
        // derivation above so that a derived domain is used.
        gateway = std::string(kDefaultGatewayHostLabel) + "." + domain;
        kGateway.StoreDerived(*this, "gateway");
    }

    kMailFilter.Load(*this);
    kMisc.Load(*this);
    kGPSRepeater.Load(*this);
    kTracking.Load(*this);
}

// Reports the [Gateway] username and password, flagging when damage to the user's file took either
// of them.
MainIdentity CRegistry::GetMainIdentity() const {
    MainIdentity identity;
    identity.user = username;
    // Damage to the read-only global file takes nothing from the user's own.
    identity.lostToDamage = LostToDamage("Gateway", "username") || LostToDamage("Gateway", "password");
    // The password is copied only when the file actually holds the key. The loaded member
    // otherwise holds the empty default, which must not be passed on as a real password.
    if (HasEntry("/Gateway/password"))
        identity.password = password;
    return identity;
}

// Writes every [Gateway] key from its member, defaults included. The header says the changed keys
// reach the file when the object is destroyed.
void CRegistry::WriteGatewayInfo() {
    kGateway.Store(*this);
}

void CRegistry::WriteDUNInfo() {
    kConnection.Store(*this);
}

void CRegistry::WriteMailInfo() {
    kMail.Store(*this);
}

// [Mail]'s extra keys are stored before [Sat], and that order is the order any new keys take in
// the file.
void CRegistry::WriteSatInfo() {
    kMailOfSat.Store(*this);
    kSat.Store(*this);
}

void CRegistry::WriteFiltInfo() {
    kMailFilter.Store(*this);
}

void CRegistry::WriteMISCInfo() {
    kMisc.Store(*this);
}

// There is no writer for [GPSRepeater] or [Agent]; those sections are only ever loaded.
void CRegistry::WriteTrackingInfo() {
    kTracking.Store(*this);
}
