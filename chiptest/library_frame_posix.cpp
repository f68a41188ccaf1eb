// Load and unload hooks of libPlover.so.
#include "LibraryFrame.h"

namespace {

__attribute__((constructor)) void OnLoad() { plover::LoadLibraryFrame(); }
__attribute__((destructor)) void OnUnload() { plover::UnloadLibraryFrame(); }

}  // namespace
