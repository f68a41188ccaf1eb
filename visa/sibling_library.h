// Loading a library that lies in the VISA library's own folder, whatever the program's
// folder or library path: the VISA library finds its companions where it was installed.
#pragma once

#include <string>

namespace visa {

// The address of `entry` in the library called `name` ("simvisa_instruments": the
// platform adds its prefix and ending) beside this library, loaded for the life of the
// process; nullptr with `error` set when the file or the entry is missing.
void* SiblingLibraryEntry(const char* name, const char* entry, std::string& error);

}  // namespace visa
