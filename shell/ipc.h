// The instance command channel: one orvel per user. A second start hands its
// first argument, as a command word, to the instance that runs and ends.
//
// The lock is the toolkit's single-instance checker with the name "3021" in
// the user's home directory. The channel is the toolkit's IPC protocol over
// a Unix-domain socket in the same home directory, created private to the
// user: no other user and no other host can reach it (a TCP port would
// let anyone who reaches the machine hide, show or end the program).
#pragma once

#include <wx/sckipc.h>

// The lock's name, and the last part of the channel's socket name.
inline constexpr const char* kInstanceName = "3021";
inline constexpr const char* kInstanceTopic = "wxOrvel";

// The channel's service: a socket file in the user's home directory.
wxString InstanceServiceName();

// Where the command words go in the running instance.
class IInstanceCommandTarget {
public:
    virtual ~IInstanceCommandTarget() = default;
    // Queue the command id to the application object.
    virtual void PostToApp(int id) = 0;
    // Queue it to the main window; false (nothing queued) when there is none.
    virtual bool PostToFrame(int id) = 0;
    // The "Dialing..." box, shown from the event queue.
    virtual void ShowDialing() = 0;
};

// Acts on one command word (exact, case-sensitive); false for an unknown one.
bool RunInstanceWord(const wxString& word, IInstanceCommandTarget& target);

// The word an Execute carried: empty data is the empty word. False when the
// bytes are no text (such a word is unknown, never the empty word).
bool DecodeInstanceWord(const void* data, size_t size, wxIPCFormat format, wxString* word);

// False while one of the program's dialogs is shown modally (message boxes
// do not count): the second start is then told the instance is busy.
bool InstanceConnectionsAllowed();

class stConnection : public wxTCPConnection {
public:
    explicit stConnection(IInstanceCommandTarget* target = nullptr) : target_(target) {}
    bool OnExecute(const wxString& topic, const void* data, size_t size, wxIPCFormat format) override;

private:
    IInstanceCommandTarget* target_;
};

class stServer : public wxTCPServer {
public:
    explicit stServer(IInstanceCommandTarget* target) : target_(target) {}
    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;

private:
    IInstanceCommandTarget* target_;
};

class stClient : public wxTCPClient {
public:
    wxConnectionBase* OnMakeConnection() override { return new stConnection; }
};

// The second start's side: Execute of the word on the channel. False when
// no instance took the connection, or the word could not be sent.
bool SendInstanceWord(const wxString& service, const wxString& word);
