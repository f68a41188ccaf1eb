#include <new>

#include "library_frame.h"

CVarro_CSRTestEngine* g_pTestEngine = nullptr;

namespace plover {

// A failed allocation leaves g_pTestEngine null; the load still succeeds and every
// flat export then answers with its failure result.
void LoadLibraryFrame() { g_pTestEngine = new (std::nothrow) CVarro_CSRTestEngine(); }

// An open engine connection is not closed here: station programs close it first.
void UnloadLibraryFrame()
{
    delete g_pTestEngine;
    g_pTestEngine = nullptr;
}

}  // namespace plover
