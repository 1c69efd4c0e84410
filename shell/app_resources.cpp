/*
 * Maps the image names the windows ask for to XPM data compiled into the program through the
 * included headers. There is one table for bitmaps and one for window icons. A lookup scans one
 * table for an exact name, and an unknown name yields the toolkit's null image.
 */
#include "shell/app_resources.h"

#include <cstring>

#include "icons/Icon32x32/bigmail32x32.xpm"
#include "icons/Icon32x32/break32x32.xpm"
#include "icons/Icon32x32/help32x32.xpm"
#include "icons/Icon32x32/hide32x32.xpm"
#include "icons/Icon32x32/mail32x32.xpm"
#include "icons/Icon32x32/nimbo32x32.xpm"
#include "icons/Icon32x32/settings32x32.xpm"
#include "icons/Icon32x32/spool32x32.xpm"
#include "icons/Icon32x32/start32x32.xpm"
#include "icons/Icon32x32/stop32x32.xpm"
#include "icons/tlq16x16.xpm"
#include "icons/tlq32x32.xpm"

namespace {

struct Image {
    const char* name;
    const char* const* xpm;
};

// The product image is listed here and in kIcons, so it can be had as both; the toolbar images
// exist only as bitmaps.
const Image kBitmaps[] = {
    {"Icons/Icon32x32/start32x32.xpm", start32x32_xpm},
    {"Icons/Icon32x32/stop32x32.xpm", stop32x32_xpm},
    {"Icons/Icon32x32/break32x32.xpm", break32x32_xpm},
    {"Icons/Icon32x32/mail32x32.xpm", mail32x32_xpm},
    {"Icons/Icon32x32/nimbo32x32.xpm", nimbo32x32_xpm},
    {"Icons/Icon32x32/settings32x32.xpm", settings32x32_xpm},
    {"Icons/Icon32x32/hide32x32.xpm", hide32x32_xpm},
    {"Icons/Icon32x32/help32x32.xpm", help32x32_xpm},
    {"Icons/Icon32x32/spool32x32.xpm", spool32x32_xpm},
    {"Icons/Icon32x32/bigmail32x32.xpm", bigmail32x32_xpm},
    // The about box shows the product image as a bitmap.
    {"Icons/tlq32x32.xpm", tlq32x32_xpm},
};

const Image kIcons[] = {
    {"Icons/tlq32x32.xpm", tlq32x32_xpm},
    {"Icons/tlq16x16.xpm", tlq16x16_xpm},
};

// N is deduced from the array. The match is exact and case-sensitive, and the first equal entry
// wins.
template <size_t N> const char* const* Find(const Image (&table)[N], const wxString& name) {
    for (const Image& image : table) {
        if (name == image.name)
            return image.xpm;
    }
    return nullptr;
}

} // namespace

wxBitmap GetOrvelBitmap(const wxString& name) {
    const char* const* xpm = Find(kBitmaps, name);
    // A new bitmap is built from the XPM data on every call.
    return xpm ? wxBitmap(xpm) : wxNullBitmap;
}

wxIcon GetOrvelIcon(const wxString& name) {
    const char* const* xpm = Find(kIcons, name);
    return xpm ? wxIcon(xpm) : wxNullIcon;
}
