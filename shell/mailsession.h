// How the main window starts and stops a mail session. The window holds the
// running session only through this handle, so tests can start a fake one
// and the window never reaches a session thread that has already ended.
#pragma once

#include <memory>

class wxEvtHandler;

class IMailSession {
public:
    virtual ~IMailSession() = default;
    // GUI thread: stops the session (cancel, hang up, wait about ten
    // seconds, force it down at last). Does nothing once the session has
    // ended. Dropping the handle never touches the session.
    virtual void Shutdown() = 0;
};

class IMailSessionFactory {
public:
    virtual ~IMailSessionFactory() = default;
    // Starts one session that reports to frame (progress 60101/60102, end
    // 70101). Null when no session could be started; then no 70101 follows.
    virtual std::unique_ptr<IMailSession> Start(wxEvtHandler* frame) = 0;
};

// The program's own sessions.
std::unique_ptr<IMailSessionFactory> MakeMailSessionFactory();
