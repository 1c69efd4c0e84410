// What the reliability tables of both protocols share (session_cuts_test,
// mailregular_cuts_test). All cases of a table run against one fake gateway;
// case i (from 0) has its own pair of identities anna<i+1> and bob<i+1>; its
// first session, on connection 2i+1, is cut by a fault of the fake or stopped
// on a progress event, and its next session, on connection 2i+2, must finish
// the job.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/net/session_fixture.h"

namespace sessiontest {

// The text of a mail's subject line.
inline std::string SubjectOf(const std::string& mail)
{
    const size_t at = mail.find("Subject: ") + 9;
    return mail.substr(at, mail.find('\n', at) - at);
}

// The fake's configuration for the pairs anna<s> and bob<s> of each suffix,
// with the passwords SessionWorld gives them, each holding mailOf(identity).
inline std::string PairsConfig(const std::vector<std::string>& suffixes,
                               const std::function<MailList(const std::string& identity)>& mailOf,
                               const std::string& faults)
{
    std::vector<std::pair<std::string, std::string>> accounts;
    for (const std::string& s : suffixes) {
        accounts.push_back({"anna" + s, "pw-anna"});
        accounts.push_back({"bob" + s, "pw bob"});
    }
    return FakeConfig(accounts, mailOf, faults);
}

// The sizes of a clean run that a table's cuts are worked out from,
// measured once: measure(ref, world, gateway) with the pair anna0 and bob0,
// each holding mailOf at the fake.
template <typename Ref>
const Ref& CleanRun(const std::function<MailList(const std::string& identity)>& mailOf,
                    const std::function<void(Ref& ref, SessionWorld& world, FakeGateway& gw)>& measure)
{
    static const Ref ref = [&] {
        Ref r;
        SessionWorld world("anna0", "bob0");
        FakeGateway gw(PairsConfig({"0"}, mailOf, "[]"));
        measure(r, world, gw);
        return r;
    }();
    return ref;
}

// Where a case's first session is cut: the fake drops the link after a
// number of bytes in one direction, counted from the connection's start or
// from a command line. Ref holds the sizes of a clean session, from which
// the number is worked out; main is the case's main identity.
template <typename Ref> struct Cut {
    using Bytes = std::function<long long(const Ref& ref, const std::string& main)>;

    const char* kind = nullptr;  // "cut_after_received", "cut_after_sent"; none: no cut
    const char* after = nullptr; // the command the count starts after
    Bytes bytes;

    static Cut Received(long long n, const char* after = nullptr) { return {"cut_after_received", after, Fixed(n)}; }
    static Cut Sent(long long n, const char* after = nullptr) { return {"cut_after_sent", after, Fixed(n)}; }
    static Cut ReceivedAt(const char* after, Bytes n) { return {"cut_after_received", after, std::move(n)}; }
    static Cut SentAt(const char* after, Bytes n) { return {"cut_after_sent", after, std::move(n)}; }

    // The fake's fault for this cut on a connection.
    std::string Fault(const Ref& ref, const std::string& main, int connection) const
    {
        return std::string("{\"") + kind + "\": " + std::to_string(bytes(ref, main)) +
               ", \"connection\": " + std::to_string(connection) +
               (after ? std::string(", \"after_command\": \"") + after + "\"" : std::string()) + "}";
    }

private:
    static Bytes Fixed(long long n)
    {
        return [n](const Ref&, const std::string&) { return n; };
    }
};

// A Stop for a table built once: each run gets its own AtTransfer.
inline std::function<Cancel()> StopAt(int id, int transfer, int percent)
{
    return [=] { return AtTransfer(id, transfer, percent); };
}

// Runs a table: one fake gateway for all its cases, holding every case's
// pair with mailOf and each case's cut (Case::cut, a Cut<Ref>) on its first
// connection; then body(case, anna, bob, first, gateway) for each case in
// turn, first being the connection of its first session.
template <typename Case, typename Ref, typename Body>
void RunCutTable(const std::vector<Case>& cases, const Ref& ref,
                 const std::function<MailList(const std::string& identity)>& mailOf, Body body)
{
    const auto anna = [](size_t i) { return "anna" + std::to_string(i + 1); };
    const auto bob = [](size_t i) { return "bob" + std::to_string(i + 1); };
    const auto first = [](size_t i) { return static_cast<int>(2 * i + 1); };
    std::vector<std::string> suffixes;
    std::string faults;
    for (size_t i = 0; i < cases.size(); ++i) {
        suffixes.push_back(std::to_string(i + 1));
        if (cases[i].cut.kind)
            faults += (faults.empty() ? "" : ", ") + cases[i].cut.Fault(ref, anna(i), first(i));
    }
    FakeGateway gw(PairsConfig(suffixes, mailOf, "[" + faults + "]"));
    ASSERT_TRUE(gw.ok());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        body(cases[i], anna(i), bob(i), first(i), gw);
    }
}

} // namespace sessiontest
