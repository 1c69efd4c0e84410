// Work that a worker thread needs done on the GUI thread, with an answer it
// waits for: starting a program (the toolkit starts processes on the main
// thread only) and asking the user a question.
//
// Each request is a shared object: the worker waits on it, the GUI thread
// answers it from its event queue. Because the request outlives both sides,
// an answer that comes after the worker stopped waiting touches nothing of
// the worker's. While the gate is closed (a session is being stopped, the
// program shuts down) every waiting worker is released with the request's
// fallback answer and new requests get it at once, so the GUI thread never
// waits for a worker that waits for the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <wx/event.h>
#include <wx/thread.h>

class GuiRequest {
public:
    virtual ~GuiRequest() = default;
    // GUI thread: computes the answer unless the request was already given
    // its fallback, and wakes the worker.
    virtual void Answer() = 0;
    // Any thread: gives the fallback answer unless answered already.
    virtual void Cancel() = 0;
};

// The payload of a request event.
using GuiRequestPtr = std::shared_ptr<GuiRequest>;

class GuiRequests {
public:
    // Requests are delivered to target: as a wxThreadEvent with eventId and
    // a GuiRequestPtr payload when eventId is not 0 (the target binds it and
    // calls Answer), else through CallAfter.
    explicit GuiRequests(wxEvtHandler* target) : target_(target) {}
    GuiRequests(const GuiRequests&) = delete;
    GuiRequests& operator=(const GuiRequests&) = delete;

    // Runs answer on the GUI thread and returns its result; on the GUI
    // thread itself it runs at once (unless the gate is closed). From a
    // worker the call waits for the GUI thread; with the gate closed it
    // returns fallback.
    template <class T> T Ask(std::function<T()> answer, T fallback, int eventId = 0);

    // Closes the gate (nesting: each Close needs one Open) and releases
    // every waiting worker with its fallback.
    void Close();
    void Open();
    bool IsOpen();
    // Requests currently waiting for the GUI thread.
    size_t Pending();

private:
    template <class T> class Call;

    bool Register(const std::shared_ptr<GuiRequest>& request);
    void Unregister(const GuiRequest* request);
    void Deliver(const GuiRequestPtr& request, int eventId);

    wxEvtHandler* target_;
    std::mutex lock_;
    int closed_ = 0;
    std::vector<std::weak_ptr<GuiRequest>> pending_;
};

template <class T> class GuiRequests::Call : public GuiRequest {
public:
    Call(std::function<T()> answer, T fallback)
        : answer_(std::move(answer)), result_(fallback), fallback_(fallback) {}

    void Answer() override {
        {
            wxMutexLocker hold(mutex_);
            if (done_)
                return;
        }
        // The answer may show a box, which runs a nested loop: never hold
        // the request's lock over it.
        Finish(answer_());
    }
    void Cancel() override { Finish(fallback_); }

    T Wait() {
        wxMutexLocker hold(mutex_);
        while (!done_)
            condition_.Wait();
        return result_;
    }

private:
    void Finish(T value) {
        wxMutexLocker hold(mutex_);
        if (done_)
            return;
        result_ = value;
        done_ = true;
        condition_.Broadcast();
    }

    std::function<T()> answer_;
    T result_;
    T fallback_;
    bool done_ = false;
    wxMutex mutex_;
    wxCondition condition_{mutex_};
};

template <class T> T GuiRequests::Ask(std::function<T()> answer, T fallback, int eventId) {
    if (wxThread::IsMain())
        return IsOpen() ? answer() : fallback;
    auto call = std::make_shared<Call<T>>(std::move(answer), fallback);
    if (!Register(call))
        return fallback;
    Deliver(call, eventId);
    T result = call->Wait();
    Unregister(call.get());
    return result;
}
