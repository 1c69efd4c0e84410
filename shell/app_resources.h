// The images compiled into the program, looked up by the names the windows
// ask for ("Icons/tlq32x32.xpm", "Icons/Icon32x32/start32x32.xpm", ...).
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/string.h>

// The image of that name, or the toolkit's null bitmap for an unknown name.
wxBitmap GetOrvelBitmap(const wxString& name);
// The window icon of that name ("Icons/tlq32x32.xpm", "Icons/tlq16x16.xpm"),
// or the null icon.
wxIcon GetOrvelIcon(const wxString& name);
