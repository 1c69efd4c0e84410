#include <wx/app.h>

#include "shell/orvel.h"

wxIMPLEMENT_APP(OrvelApp);
