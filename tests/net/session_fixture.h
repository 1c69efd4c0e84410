// A whole installation for mail sessions against the fake gateway: a spool
// with users, settings that point at the fake, a queue, mailboxes and the
// logs, plus readers for what the fake recorded. Shared by the session tests.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/Init.h"
#include "common/Registry.h"
#include "common/RegistryBase.h"
#include "session/MailPro.h"
#include "tests/support/FakeGateway.h"
#include "tests/support/TestSupport.h"

namespace sessiontest {

inline std::string Base64(const std::string& in)
{
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += t[v & 63];
    }
    if (i + 1 == in.size()) {
        const unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Runs a program (argument vector, no shell) and returns its standard output.
inline std::string RunCapture(const std::vector<std::string>& args)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The lines of usage.csv of one kind ("Send", "Recv").
inline std::vector<std::string> UsageLines(const std::string& usage, const std::string& kind)
{
    std::vector<std::string> out;
    for (const std::string& line : Lines(usage)) {
        if (line.find(",\"" + kind + "\",") != std::string::npos)
            out.push_back(line);
    }
    return out;
}

// The names of dir that do not begin with a dot (the installation's ".keep"
// placeholders are no mail).
inline std::vector<std::string> Visible(const std::string& dir)
{
    std::vector<std::string> out;
    for (const std::string& n : ListDir(dir)) {
        if (n[0] != '.')
            out.push_back(n);
    }
    return out;
}

inline size_t Count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

// A small JSON reader for the fake's record files (state.json, items.json).
// Strings come back as bytes: the fake writes Latin-1 text with \u00XX.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    double number = 0;
    bool boolean = false;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json& operator[](const std::string& key) const
    {
        static const Json none;
        const auto it = fields.find(key);
        return it == fields.end() ? none : it->second;
    }
    long long Int() const { return static_cast<long long>(number); }
    std::vector<std::string> Strings() const
    {
        std::vector<std::string> out;
        for (const Json& j : items)
            out.push_back(j.text);
        return out;
    }

    static Json Parse(const std::string& s)
    {
        size_t pos = 0;
        Json j = Value(s, pos);
        return j;
    }

private:
    static void Skip(const std::string& s, size_t& p)
    {
        while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p])))
            ++p;
    }
    static std::string Str(const std::string& s, size_t& p)
    {
        std::string out;
        ++p; // opening quote
        while (p < s.size() && s[p] != '"') {
            char c = s[p++];
            if (c == '\\' && p < s.size()) {
                const char e = s[p++];
                switch (e) {
                case 'n': c = '\n'; break;
                case 't': c = '\t'; break;
                case 'r': c = '\r'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'u': {
                    const unsigned v = static_cast<unsigned>(std::stoul(s.substr(p, 4), nullptr, 16));
                    p += 4;
                    c = static_cast<char>(v & 0xFF);
                    break;
                }
                default: c = e;
                }
            }
            out += c;
        }
        ++p; // closing quote
        return out;
    }
    static Json Value(const std::string& s, size_t& p)
    {
        Json j;
        Skip(s, p);
        if (p >= s.size())
            return j;
        const char c = s[p];
        if (c == '{') {
            j.kind = Object;
            ++p;
            for (;;) {
                Skip(s, p);
                if (p >= s.size() || s[p] == '}') {
                    ++p;
                    break;
                }
                if (s[p] == ',') {
                    ++p;
                    continue;
                }
                const std::string key = Str(s, p);
                Skip(s, p);
                ++p; // ':'
                j.fields[key] = Value(s, p);
            }
        } else if (c == '[') {
            j.kind = Array;
            ++p;
            for (;;) {
                Skip(s, p);
                if (p >= s.size() || s[p] == ']') {
                    ++p;
                    break;
                }
                if (s[p] == ',') {
                    ++p;
                    continue;
                }
                j.items.push_back(Value(s, p));
            }
        } else if (c == '"') {
            j.kind = String;
            j.text = Str(s, p);
        } else if (s.compare(p, 4, "true") == 0) {
            j.kind = Bool;
            j.boolean = true;
            p += 4;
        } else if (s.compare(p, 5, "false") == 0) {
            j.kind = Bool;
            p += 5;
        } else if (s.compare(p, 4, "null") == 0) {
            p += 4;
        } else {
            j.kind = Number;
            size_t used = 0;
            j.number = std::stod(s.substr(p, 40), &used);
            p += used;
        }
        return j;
    }
};

// What the fake gateway holds and recorded, read from its record directory.
// identity, when given, keeps only the uploads of that identity.
struct GatewayView {
    struct Item {
        int upload = 0;
        std::string kind, name, file, sender, recipient, subject;
        std::string bytes;
    };
    std::map<std::string, std::vector<std::string>> waiting, forgotten;
    std::map<std::string, int> pending, offset;
    std::vector<Item> items; // every item of every upload, in order
    int uploads = 0;
    long long containerBytes = 0; // of the recorded block-restart uploads
    std::vector<std::string> errors;
    std::vector<std::string> loginUsers;

    static GatewayView Read(const FakeGateway& gw, const std::string& identity = "")
    {
        GatewayView v;
        const Json st = Json::Parse(ReadFileBytes(gw.recordDir() + "/state.json"));
        for (const auto& [name, a] : st["accounts"].fields) {
            v.waiting[name] = a["waiting"].Strings();
            v.forgotten[name] = a["forgotten"].Strings();
            v.pending[name] = a["pending"].kind == Json::Null ? 0 : 1;
            v.offset[name] = static_cast<int>(a["upload_offset"].Int());
        }
        for (const Json& u : st["uploads"].items) {
            if (!identity.empty() && u["identity"].text != identity)
                continue;
            ++v.uploads;
            char dir[16];
            std::snprintf(dir, sizeof dir, "%04d", static_cast<int>(u["upload"].Int()));
            const std::string folder = gw.recordDir() + "/uploads/" + dir + "/";
            v.containerBytes += static_cast<long long>(ReadFileBytes(folder + "container.bz2").size());
            const Json listing = Json::Parse(ReadFileBytes(folder + "items.json"));
            for (const Json& i : listing["items"].items) {
                Item it;
                it.upload = static_cast<int>(u["upload"].Int());
                it.kind = i["kind"].text;
                it.name = i["name"].text;
                it.file = i["file"].text;
                it.sender = i["sender"].text;
                it.recipient = i["recipient"].text;
                it.subject = i["subject"].text;
                it.bytes = ReadFileBytes(folder + it.file);
                v.items.push_back(std::move(it));
            }
        }
        for (const Json& l : st["logins"].items)
            v.loginUsers.push_back(l["user"].text);
        v.errors = st["errors"].Strings();
        return v;
    }

    // The recorded errors of one connection (the fake numbers them from 1).
    std::vector<std::string> ErrorsOn(int connection) const
    {
        const std::string tag = "connection " + std::to_string(connection) + ":";
        std::vector<std::string> out;
        for (const std::string& e : errors) {
            if (e.find(tag) != std::string::npos)
                out.push_back(e);
        }
        return out;
    }
};

// Bytes of the block-restart containers that crossed one connection, from
// its transcript: the upload's bytes, and the download's bytes per identity.
struct WireBytes {
    long long upload = 0;
    std::map<std::string, long long> download;
    long long uploadLines = 0; // xsend lines seen
};

inline void AddWireBytes(const std::string& transcript, WireBytes& w)
{
    std::string user;
    for (const std::string& line : Lines(transcript)) {
        if (line.rfind("C> login ", 0) == 0) {
            const size_t end = line.find(' ', 9);
            user = line.substr(9, end == std::string::npos ? std::string::npos : end - 9);
        } else if (line.rfind("C> xsend ", 0) == 0) {
            ++w.uploadLines;
        }
        long long n = 0;
        if (std::sscanf(line.c_str(), "C> [block %lld", &n) == 1)
            w.upload += n;
        else if (std::sscanf(line.c_str(), "S> [block %lld", &n) == 1)
            w.download[user] += n;
    }
}

// An installation in a temporary application directory: spool from the
// distribution, the users anna (main identity) and bob besides Postmaster,
// settings that point at the fake gateway.
class SessionWorld {
public:
    // main and other: the two identities besides Postmaster, main first.
    explicit SessionWorld(std::string main = "anna", std::string other = "bob") : mainIdentity(std::move(main))
    {
        std::filesystem::copy(std::string(ORVEL_SOURCE_DIR) + "/dist/spool", app.spoolDir,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(CRegistryBase::LocalFilePath());
        CInit ini;
        ini.AddUser(mainIdentity, "pw-anna");
        ini.AddUser(other, "pw bob");
    }

    // Settings of a session against the fake on port. The connection type 7
    // (a dial-up) moves 256-byte pieces and bounds every wait by
    // xfer_timeout; type 0, the network type, moves larger pieces and waits
    // up to an hour.
    void Configure(int port, int type = 7)
    {
        CRegistry reg;
        reg.username = mainIdentity;
        reg.password = "pw-anna";
        reg.gateway = "127.0.0.1";
        reg.xport = static_cast<unsigned>(port);
        // A wait bounded far beyond what any answer takes on a loaded
        // machine; tests that stall a peer stop the session instead.
        reg.xfer_timeout = 120;
        reg.WriteGatewayInfo();
        reg.connection = "Network Connection";
        reg.type = type;
        reg.WriteDUNInfo();
        reg.outcutoffsize = "100000";
        reg.WriteFiltInfo();
        reg.domain = "orvelmail.example";
        reg.blockrestart = true;
        reg.autorestart = true;
        reg.WriteSatInfo();
        reg.RunTrack = 0;
        reg.WriteTrackingInfo();
    }

    std::string OutBox() const { return app.spoolDir + "OutBox/"; }
    std::string Tmp() const { return app.spoolDir + "tmp/"; }
    std::string Mailbox(const std::string& user) const { return app.spoolDir + user + "/"; }
    std::string Log() const { return ReadFileBytes(app.spoolDir + "orvel.log"); }
    std::string Usage() const { return ReadFileBytes(app.spoolDir + "usage.csv"); }

    void Queue(const std::string& name, const std::string& bytes) { ASSERT_TRUE(WriteFileBytes(OutBox() + name, bytes)); }

    // Mail files (*.Mail) of a directory, name -> bytes.
    static std::map<std::string, std::string> MailFiles(const std::string& dir)
    {
        std::map<std::string, std::string> files;
        for (const std::string& n : ListDir(dir)) {
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".Mail") == 0)
                files[n] = ReadFileBytes(dir + n);
        }
        return files;
    }

    // Runs one session on this thread; true when it succeeded. cancelWhen,
    // when given, sees every progress event and stops the session (the
    // cancel flag, as Stop sets it) the first time it returns true.
    bool Session(std::function<bool(int id, int value)> cancelWhen = nullptr,
                 std::function<void(CMailPro&)> before = nullptr)
    {
        CancellingSink sink(app.sink, std::move(cancelWhen));
        CMailPro engine(&sink, false);
        sink.engine = &engine;
        if (before)
            before(engine);
        return engine.RunSession();
    }

    // Passes events on to the recording sink, and stops the engine on cue.
    class CancellingSink : public wxEvtHandler {
    public:
        CancellingSink(RecordingSink& to, std::function<bool(int, int)> when) : to_(to), when_(std::move(when)) {}
        void QueueEvent(wxEvent* event) override
        {
            auto* te = dynamic_cast<wxThreadEvent*>(event);
            if (te && when_ && engine && !fired_ && when_(event->GetId(), te->GetInt())) {
                fired_ = true;
                engine->Shutdown();
            }
            to_.QueueEvent(event);
        }
        void AddPendingEvent(const wxEvent& event) override { QueueEvent(event.Clone()); }
        CMail* engine = nullptr;

    private:
        RecordingSink& to_;
        std::function<bool(int, int)> when_;
        bool fired_ = false;
    };

    FakeAppServices app;
    std::string mainIdentity;
};

// A queued mail as the local SMTP server writes it.
inline std::string QueuedMail(const std::string& to, const std::string& subject, const std::string& body)
{
    return "Forward-Path: <" + to + ">\nReturn-Path: anna@orvelmail.example\nReceived: from local by orvel 2.14\n"
           "From: Anna <anna@orvelmail.example>\nTo: " + to + "\nSubject: " + subject + "\n\n" + body;
}

// A body of n bytes of varied text with 8-bit bytes in it.
inline std::string Body(size_t n, unsigned seed)
{
    static const char* words[] = {"harbour", "wind", "\xe9t\xe9", "n\xf8rd", "12.5kn", "Gr\xfc\xdf" "e", "swell",
                                  "position", "fuel", "\xa9" "crew", "ETA", "\x80\xff"};
    std::string s;
    unsigned x = seed * 2654435761u + 1;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % (sizeof words / sizeof *words)];
        s += ((x >> 8) % 11 == 0) ? "\r\n" : " ";
    }
    s.resize(n);
    return s;
}

// A mail from the shore office to <to>@orvelmail.example, as the gateway
// holds it: the subject, then n bytes of Body(n, seed).
inline std::string OfficeMail(const std::string& subject, size_t n, unsigned seed, const std::string& to = "anna")
{
    return "From: office@example.com\nTo: " + to + "@orvelmail.example\nSubject: " + subject + "\n\n" + Body(n, seed);
}

// Mail an identity holds at the fake: (name, bytes), in order.
using MailList = std::vector<std::pair<std::string, std::string>>;

// The fake's configuration: the accounts (identity, password) in this order,
// the mail each holds, and the faults (a JSON list).
inline std::string FakeConfig(const std::vector<std::pair<std::string, std::string>>& accounts,
                              const std::function<MailList(const std::string& identity)>& mailOf,
                              const std::string& faults)
{
    std::string names, mail;
    for (const auto& [who, password] : accounts) {
        const std::string comma = names.empty() ? "" : ", ";
        names += comma + "\"" + who + "\": \"" + password + "\"";
        std::string list;
        for (const auto& [name, bytes] : mailOf(who))
            list += std::string(list.empty() ? "" : ", ") + "{\"name\": \"" + name + "\", \"base64\": \"" +
                    Base64(bytes) + "\"}";
        mail += comma + "\"" + who + "\": [" + list + "]";
    }
    return "{\"accounts\": {" + names + "}, \"mail\": {" + mail + "}, \"options\": {\"faults\": " + faults + "}}";
}

// The fake's configuration: anna and bob, their waiting mail, faults.
inline std::string GatewayConfig(const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& mail,
                                 const std::string& faults = "[]")
{
    return FakeConfig(
        {{"anna", "pw-anna"}, {"bob", "pw bob"}},
        [&](const std::string& who) {
            MailList list;
            for (const auto& [identity, m] : mail) {
                if (identity == who)
                    list.push_back(m);
            }
            return list;
        },
        faults);
}

// A point of a session, seen in its progress events (id, percent).
using Cancel = std::function<bool(int id, int value)>;

// True at the first event of id with at least percent in the given transfer
// of that direction: each phase begins with a 0, and so does each transfer
// of the phase, so 2 is the phase's first transfer.
inline Cancel AtTransfer(int id, int transfer, int percent)
{
    auto seen = std::make_shared<int>(0);
    return [=](int eid, int value) {
        if (eid != id)
            return false;
        if (value == 0)
            ++*seen;
        return *seen == transfer && value >= percent;
    };
}

// Waits until the fake serves no connection, so its record is complete.
inline void WaitIdle(const FakeGateway& gw)
{
    EXPECT_TRUE(gw.WaitForRecord("state.json", "\"active\": []"));
}

} // namespace sessiontest
