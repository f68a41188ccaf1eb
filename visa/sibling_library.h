// Loading a library named from the VISA library's own folder, whatever the program's
// folder or library path: the VISA library finds its companions where it was installed.
#pragma once

#include <string>

namespace visa {

// The address of `entry` in the library file `file`, loaded for the life of the process:
// an absolute path as it is, any other from this library's own folder. nullptr with
// `error` set when the file or the entry is missing.
void* LibraryEntry(const std::string& file, const char* entry, std::string& error);

}  // namespace visa
