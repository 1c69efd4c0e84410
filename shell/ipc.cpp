#include "shell/ipc.h"

#include <cstring>
#include <memory>

#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "common/ConfigChangeLog.h"
#include "shell/corvelframe.h"
#include "shell/orvel.h"

wxString InstanceServiceName() {
    // The path must hold a "/": that is how the toolkit tells a Unix-domain
    // service from a TCP port.
    const auto environment = LockToolkitEnvironment();
    return wxFileName(wxGetHomeDir(), wxString(".orvel-") + kInstanceName).GetFullPath();
}

bool RunInstanceWord(const wxString& word, IInstanceCommandTarget& target) {
    struct Word {
        const char* text;
        int id;
        bool toFrame;
    };
    static const Word kWords[] = {
        {"", ID_TASKBAR_RESTORE, false},       {"exit", ID_TASKBAR_EXIT, false},
        {"minimized", ID_TASKBAR_HIDE, false}, {"kill", ID_CLOSE_UP_SHOP, false},
        {"go", ID_START_TRANSFER, true},       {"setup", ID_TOOL_SETTINGS, true},
        {"nimbo", ID_TOOL_LAUNCHNIMBO, true},  {"pelmo", ID_TOOL_LAUNCHEMAILCLIENT, true},
        {"dialup", ID_DIAL_DIALUP, true},      {"hangup", ID_DIAL_HANGUP, true},
        {"status", ID_DIAL_QUERY, true},
    };
    for (const Word& entry : kWords) {
        if (word != entry.text)
            continue;
        if (entry.id == ID_DIAL_DIALUP)
            // Queued ahead of the dial, so the box is up while the dial runs.
            target.ShowDialing();
        if (entry.toFrame)
            target.PostToFrame(entry.id);
        else
            target.PostToApp(entry.id);
        return true;
    }
    return false;
}

bool DecodeInstanceWord(const void* data, size_t size, wxIPCFormat format, wxString* word) {
    word->clear();
    if (!data || size == 0)
        return true;
    if (format == wxIPC_UNICODETEXT) {
        const auto* text = static_cast<const wchar_t*>(data);
        const size_t count = size / sizeof(wchar_t);
        size_t length = 0;
        while (length < count && text[length] != L'\0')
            ++length;
        *word = wxString(text, length);
        return true;
    }
    const auto* bytes = static_cast<const char*>(data);
    const size_t length = strnlen(bytes, size);
    if (length == 0)
        return true;
    *word = wxString::FromUTF8(bytes, length);
    // Bytes that are no UTF-8 decode to nothing: that must not read as the
    // empty word, which shows the window.
    return !word->empty();
}

bool InstanceConnectionsAllowed() {
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal() && !dynamic_cast<wxMessageDialogBase*>(dialog))
            return false;
    }
    return true;
}

bool stConnection::OnExecute(const wxString&, const void* data, size_t size, wxIPCFormat format) {
    wxString word;
    if (!target_ || !DecodeInstanceWord(data, size, format, &word))
        return false;
    return RunInstanceWord(word, *target_);
}

wxConnectionBase* stServer::OnAcceptConnection(const wxString& topic) {
    if (topic != kInstanceTopic || !InstanceConnectionsAllowed())
        return nullptr;
    return new stConnection(target_);
}

bool SendInstanceWord(const wxString& service, const wxString& word) {
    // A failed connection is reported by the caller's box alone.
    wxLogNull quiet;
    stClient client;
    std::unique_ptr<wxConnectionBase> connection(client.MakeConnection("localhost", service, kInstanceTopic));
    if (!connection)
        return false;
    // The protocol carries no answer to an Execute: a word the channel
    // took is acted upon. One that could not be sent was not taken.
    const bool sent = connection->Execute(word);
    connection->Disconnect();
    return sent;
}
