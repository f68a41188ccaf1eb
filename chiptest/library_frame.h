// The library's one engine object, which every flat export uses; created when the
// library is loaded and deleted when it is unloaded (library_frame_posix.cpp,
// library_frame_win32.cpp hold the platform's load and unload hooks).
#pragma once

#include "Plover.h"

extern CVarro_CSRTestEngine* g_pTestEngine;

namespace plover {

void LoadLibraryFrame();
void UnloadLibraryFrame();

}  // namespace plover
