// Load and unload hooks of libPlover.so.
#include "library_frame.h"

namespace {

__attribute__((constructor)) void OnLoad() { plover::LoadLibraryFrame(); }
__attribute__((destructor)) void OnUnload() { plover::UnloadLibraryFrame(); }

}  // namespace
