// Load and unload hooks of Plover.dll.
#include <windows.h>

#include "library_frame.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) plover::LoadLibraryFrame();
    else if (reason == DLL_PROCESS_DETACH) plover::UnloadLibraryFrame();
    return TRUE;
}
