// Marlin.exe: the update station's dialog program. The process ends with the dialog.
#include <windows.h>

#include "marlin_app.h"
#include "win32_dialog.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    station::Win32Dialog host(instance);
    station::CMarlinApp().InitInstance(host);
    return 0;
}
