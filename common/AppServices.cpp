#include "common/AppServices.h"

#include <atomic>
#include <stdexcept>

namespace {
std::atomic<IAppServices*> g_services{nullptr};
}

void SetAppServices(IAppServices* services) { g_services.store(services); }

bool HasAppServices() { return g_services.load() != nullptr; }

IAppServices& AppServices()
{
    IAppServices* s = g_services.load();
    if (!s)
        throw std::logic_error("application services used before start-up");
    return *s;
}

void PostCommandEvent(wxEvtHandler* sink, int id, int value, const wxString& text)
{
    if (!sink)
        return;
    // wxThreadEvent is the base library's thread-safe command event: its text
    // is deep-copied, so the receiver never shares a string with the worker.
    auto* ev = new wxThreadEvent(wxEVT_THREAD, id);
    ev->SetInt(value);
    ev->SetExtraLong(value);
    if (!text.empty())
        ev->SetString(text);
    wxQueueEvent(sink, ev);
}
