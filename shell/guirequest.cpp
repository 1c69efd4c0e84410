/*
 * Keeps a nesting close counter and weak handles to pending requests under one mutex. Register
 * refuses new requests while closed. Close cancels whatever is still alive. Deliver hands a
 * request to the GUI thread as an event or a deferred call.
 */
#include "shell/guirequest.h"

#include <algorithm>

void GuiRequests::Close() {
    // Strong references keep each request alive until its Cancel has run, after the lock is
    // released.
    std::vector<std::shared_ptr<GuiRequest>> release;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++closed_;
        for (const auto& weak : pending_) {
            if (auto request = weak.lock())
                release.push_back(std::move(request));
        }
    }
    for (const auto& request : release)
        request->Cancel();
}

void GuiRequests::Open() {
    std::lock_guard<std::mutex> hold(lock_);
    // Never drops below zero: two Closes and one Open leave closed_ at 1, so the gate stays
    // closed.
    if (closed_ > 0)
        --closed_;
}

bool GuiRequests::IsOpen() {
    std::lock_guard<std::mutex> hold(lock_);
    return closed_ == 0;
}

size_t GuiRequests::Pending() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<size_t>(
        std::count_if(pending_.begin(), pending_.end(), [](const auto& weak) { return !weak.expired(); }));
}

bool GuiRequests::Register(const std::shared_ptr<GuiRequest>& request) {
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_ > 0)
        return false;
    // Expired entries are pruned here so pending_ does not grow with finished requests.
    pending_.erase(
        std::remove_if(pending_.begin(), pending_.end(), [](const auto& weak) { return weak.expired(); }),
        pending_.end());
    pending_.push_back(request);
    return true;
}

void GuiRequests::Unregister(const GuiRequest* request) {
    std::lock_guard<std::mutex> hold(lock_);
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [request](const auto& weak) {
                                      auto live = weak.lock();
                                      return !live || live.get() == request;
                                  }),
                   pending_.end());
}

void GuiRequests::Deliver(const GuiRequestPtr& request, int eventId) {
    if (eventId != 0) {
        auto* event = new wxThreadEvent(wxEVT_THREAD, eventId);
        event->SetPayload(request);
        wxQueueEvent(target_, event);
    } else {
        // The lambda's shared pointer keeps the request alive until it is answered.
        target_->CallAfter([request] { request->Answer(); });
    }
}
