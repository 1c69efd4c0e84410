// fuzz-sources: common/ConfigText.cpp common/FdIO.cpp common/DurableFile.cpp common/SafeName.cpp
//
// The check that every configuration file passes before the toolkit sees
// it, over arbitrary bytes read as each kind of file: a file of several
// sections, a file of one section (of secrets too), and one whose keys
// before any header are another program's. What the check gives the toolkit must never make it
// assert, and must read back as sound text that the check leaves as it is.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/fileconf.h>

#include "common/ConfigText.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// An assertion of the toolkit is a finding: said, then the run stops.
void AbortOnAssertion(const wxString& file, int line, const wxString& func, const wxString& cond,
                      const wxString& msg) {
    std::fprintf(stderr, "toolkit assertion at %s(%d) in %s(): %s %s\n", static_cast<const char*>(file.utf8_str()),
                 line, static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
                 static_cast<const char*>(msg.utf8_str()));
    std::abort();
}

void CheckAs(const std::string& dir, const std::string& bytes, const ConfigFileKind& kind) {
    const std::string path = dir + "/file.ini";
    fuzz::WriteFileOrAbort(path, bytes);
    const ConfigTextRead read = ReadConfigText(path, kind);
    if (read.state != ConfigTextRead::State::Sound && read.state != ConfigTextRead::State::Damaged)
        std::abort();
    // The toolkit parses what the check gives it, as the configuration
    // objects do.
    {
        ConfigTextFile text(read.usable);
        if (text.Name().empty())
            std::abort();
        wxFileConfig config(wxString(), wxString(), text.Name(), wxString(),
                            wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_NO_ESCAPE_CHARACTERS, wxConvISO8859_1);
        config.DisableAutoSave();
    }
    // What it was given is sound text of that kind, given as it stands.
    fuzz::WriteFileOrAbort(path, read.usable);
    const ConfigTextRead again = ReadConfigText(path, kind);
    if (again.state != ConfigTextRead::State::Sound || again.joined || again.usable != read.usable)
        std::abort();
}

// The user a file of secrets names its damaged lines by; others go by
// their line numbers.
std::vector<std::string> OneKnownUser() {
    return {"anna"};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        fuzz::StartQuietToolkit();
        wxSetAssertHandler(AbortOnAssertion);
        return fuzz::ScratchDir("configtext-fuzz");
    }();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    CheckAs(dir, bytes, ConfigFileKind());
    CheckAs(dir, bytes, ConfigFileKind{"Passwords", nullptr, false});
    CheckAs(dir, bytes, ConfigFileKind{"Passwords", AnyKeyIsKnown, false, false, OneKnownUser});
    CheckAs(dir, bytes, ConfigFileKind{nullptr, nullptr, true, true});
    return 0;
}
