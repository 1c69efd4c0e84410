// Driving a modal dialog from a GUI test: the dialog runs its real modal
// loop while a script acts on it, boxes go through the application's
// message seam (recorded with their captions), launches really start the
// stand-in programs, and screenshots land in $ORVEL_ARTIFACTS.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <deque>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "common/Latin1.h"
#include "common/PlatformPaths.h"
#include "common/launch.h"
#include "tests/support/TestSupport.h"

// The application seam of a dialog test: boxes are recorded with their
// captions, and programs are started for real so the stand-ins can tell
// what they were given.
class DialogTestServices : public FakeAppServices {
public:
    void ShowMessage(const wxString& text, const wxString& caption) override
    {
        boxes.emplace_back(ToBytes(caption), ToBytes(text));
        FakeAppServices::ShowMessage(text, caption);
    }
    long DoGUIwxExecute(const std::vector<std::string>& argv, const wxString& workDir) override
    {
        FakeAppServices::DoGUIwxExecute(argv, workDir);
        return StartProcessAsync(argv, workDir);
    }
    std::vector<std::pair<std::string, std::string>> boxes; // caption, text
};

// Once per test program: log lines to stderr (no log window), a desktop
// database without the machine's entries (so the HTML viewer of the
// platform table is the one used), the stand-in viewer in that table.
class DialogTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        wxLog::SetActiveTarget(new wxLogStderr);
        wxLog::DisableTimestamp();
        ::setenv("XDG_DATA_HOME", (dir_ / "data-home").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir_ / "data-dirs").c_str(), 1);
        ::unsetenv("BROWSER");
        SetPlatformPath(PlatformProgram::HtmlView, StandInViewer());
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
    }
    static std::string StandInViewer() { return std::string(ORVEL_SOURCE_DIR) + "/tests/standins/htmlview"; }

private:
    TempDir dir_;
};

// For tests that show the toolkit's native GTK dialogs (file and folder
// choosers, the validators' boxes): what GTK needs of the desktop's data
// under the test's own data folders (the MIME database, through which it
// recognises its icon images, the icon themes and the settings schemas of
// its file chooser), without the desktop's applications. Register it after
// DialogTestEnvironment.
class NativeDialogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* dirs = std::getenv("XDG_DATA_DIRS");
        ASSERT_NE(dirs, nullptr);
        MakeDirs(dirs);
        // The chooser stores its own settings: in memory, not the desktop's.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        for (const char* part : {"mime", "icons", "glib-2.0"}) {
            const std::string link = std::string(dirs) + "/" + part;
            if (!FileExists(link)) {
                ASSERT_EQ(::symlink(("/usr/share/" + std::string(part)).c_str(), link.c_str()), 0) << part;
            }
        }
    }
};

// Lets the display catch up: events, paints, the window manager.
inline void Settle(int rounds = 10)
{
    for (int i = 0; i < rounds; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxMilliSleep(10);
    }
}

// Shows the dialog modally and runs script inside its modal loop; a script
// that returns without closing the dialog closes it with Cancel. Returns
// what ShowModal returned. Long tables that need no painting may settle
// fewer rounds first.
template <typename Dialog>
int RunModal(Dialog& dialog, const std::function<void(Dialog&)>& script, int settleRounds = 10)
{
    dialog.CallAfter([&dialog, script, settleRounds] {
        Settle(settleRounds);
        script(dialog);
        if (dialog.IsModal())
            dialog.EndModal(wxID_CANCEL);
    });
    return dialog.ShowModal();
}

// What a click on the button with this id does.
inline void Click(wxWindow& parent, int id)
{
    wxWindow* button = parent.FindWindow(id);
    ASSERT_NE(button, nullptr) << id;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// Where screenshots land: $ORVEL_ARTIFACTS (CTest sets it to a folder of
// the build), else a folder of the system's temporary directory. Never the
// working directory, which may be the source tree.
inline std::string ArtifactsFolder()
{
    const char* dir = std::getenv("ORVEL_ARTIFACTS");
    const std::string folder = dir && *dir ? dir : std::filesystem::temp_directory_path() / "orvel-artifacts";
    MakeDirs(folder);
    return folder;
}

// Saves what the screen shows of the window as <name>.png in the artifacts
// folder; returns the file's path.
// The picture is taken from the X server (ImageMagick's import): the
// toolkit's screen device context may hand back an earlier picture of the
// same place.
inline std::string SaveScreenshot(wxWindow& window, const std::string& name)
{
    window.Refresh();
    window.Update();
    Settle(20);
    const wxRect r = window.GetScreenRect();
    const std::string path = ArtifactsFolder() + "/" + name + ".png";
    const std::string crop = std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
                             "+" + std::to_string(r.y);
    const std::string command = "import -window root -crop " + crop + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

inline bool WaitForFile(const std::string& path)
{
    for (int i = 0; i < 500; ++i) {
        if (FileExists(path))
            return true;
        wxMilliSleep(10);
    }
    return false;
}

// The arguments the stand-in recorded, each ended by a NUL byte.
inline std::vector<std::string> SplitNul(const std::string& bytes)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nul = bytes.find('\0'); nul != std::string::npos; nul = bytes.find('\0', start)) {
        out.push_back(bytes.substr(start, nul - start));
        start = nul + 1;
    }
    return out;
}

// Runs action once the dialog's modal loop runs. Showing the dialog serves
// queued events before the loop starts, so the check waits on a timer.
inline void WhenModal(wxDialog* dialog, std::function<void(wxDialog*)> action) {
    auto* timer = new wxTimer;
    timer->Bind(wxEVT_TIMER, [timer, dialog, action](wxTimerEvent&) {
        if (dialog->IsModal())
            action(dialog);
        else
            WhenModal(dialog, action);
        wxTheApp->CallAfter([timer] { delete timer; });
    });
    timer->StartOnce(5);
}

// Intercepts every modal dialog: message boxes are recorded and answered
// from a queue (OK/Cancel by default); other dialogs are recorded by title
// and, when an action is set, shown for real while the action runs.
class BoxHook : public wxModalDialogHook {
public:
    struct Box {
        wxString caption;
        wxString text;
        long style;
    };

    BoxHook() { Register(); }
    ~BoxHook() override { Unregister(); }

    int Enter(wxDialog* dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            // The generic box passes the hooks twice: in its own ShowModal,
            // before its window exists, then in the dialog's. A box that is
            // shown for real is followed from the second pass only, so that
            // nothing waits on it once it is gone.
            if (onBox && !dialog->GetHandle())
                return wxID_NONE;
            boxes.push_back({box->GetCaption(), box->GetMessage(), box->GetMessageDialogStyle()});
            if (onBox) {
                WhenModal(dialog, onBox);
                return wxID_NONE;
            }
            if (!answers.empty()) {
                const int answer = answers.front();
                answers.pop_front();
                return answer;
            }
            return (box->GetMessageDialogStyle() & wxCANCEL) ? wxID_CANCEL : wxID_OK;
        }
        dialogs.push_back(dialog->GetTitle());
        if (onDialog) {
            WhenModal(dialog, onDialog);
            return wxID_NONE;
        }
        return wxID_CANCEL;
    }

    std::vector<Box> boxes;
    std::vector<wxString> dialogs;
    std::deque<int> answers;
    std::function<void(wxDialog*)> onBox;
    std::function<void(wxDialog*)> onDialog;
};

// Answers the toolkit's file or folder chooser as a user picking path does,
// through the chooser's own accept, so it reports the path it shows. GTK
// answers a chooser through its dialog's response; the toolkit's library is
// loaded already, so the call is looked up, not linked.
inline void AcceptChooser(wxDialog* chooser, const std::string& path) {
    if (auto* dir = dynamic_cast<wxDirDialog*>(chooser))
        dir->SetPath(FromBytes(path));
    else if (auto* file = dynamic_cast<wxFileDialog*>(chooser))
        file->SetPath(FromBytes(path));
    Settle(20);
    using Respond = void (*)(void*, int);
    const auto respond = reinterpret_cast<Respond>(::dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    ASSERT_NE(respond, nullptr);
    constexpr int kGtkResponseAccept = -3;
    respond(chooser->GetHandle(), kGtkResponseAccept);
}
