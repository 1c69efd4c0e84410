#include "shell/mailsession.h"

#include <wx/app.h>
#include <wx/event.h>

#include "session/MailThread.h"

namespace {

// Stands between a session thread and the main window. The thread queues
// its events here; they are passed on, on the GUI thread, only while the
// session is still the one the window runs. So a completion event that was
// already queued when the window stopped the session (it may have started
// another since) cannot end the transfer that runs now.
class SessionEventRelay : public wxEvtHandler {
public:
    explicit SessionEventRelay(wxEvtHandler* frame) : frame_(frame) {
        Bind(wxEVT_THREAD, &SessionEventRelay::OnEvent, this);
    }

    void Retire() { retired_ = true; }

private:
    void OnEvent(wxThreadEvent& event) {
        if (!retired_)
            frame_->ProcessEvent(event);
    }

    wxEvtHandler* frame_;
    bool retired_ = false;
};

class MailThreadSession : public IMailSession {
public:
    MailThreadSession(SessionEventRelay* relay, std::unique_ptr<CMailThread> thread)
        : relay_(relay), thread_(std::move(thread)) {}

    ~MailThreadSession() override {
        // Deleting the session object detaches the relay: nothing more is
        // queued to it.
        thread_.reset();
        relay_->Retire();
        // The relay may be the handler whose event is being processed right
        // now (the completion event ends the transfer): free it later.
        if (wxTheApp)
            wxTheApp->ScheduleForDestruction(relay_);
        else
            delete relay_;
    }

    void Shutdown() override { thread_->Shutdown(); }

private:
    SessionEventRelay* relay_;
    std::unique_ptr<CMailThread> thread_;
};

class MailThreadFactory : public IMailSessionFactory {
public:
    std::unique_ptr<IMailSession> Start(wxEvtHandler* frame) override {
        auto* relay = new SessionEventRelay(frame);
        auto thread = std::make_unique<CMailThread>(relay);
        if (!thread->IsStarted()) {
            thread.reset();
            delete relay;
            return nullptr;
        }
        return std::make_unique<MailThreadSession>(relay, std::move(thread));
    }
};

} // namespace

std::unique_ptr<IMailSessionFactory> MakeMailSessionFactory() {
    return std::make_unique<MailThreadFactory>();
}
