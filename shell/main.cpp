/*
 * Sets the toolkit environment before wxEntry starts OrvelApp.
 */
#include <wx/app.h>

#include "shell/orvel.h"

wxIMPLEMENT_APP_NO_MAIN(OrvelApp);

int main(int argc, char** argv) {
    PrepareToolkitEnvironment();
    return wxEntry(argc, argv);
}
