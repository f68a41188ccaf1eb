// What the VISA library exports beyond the VISA calls (those go by the .def file on
// Windows): marked here, for the library's own build and for the programs that use it.
#pragma once

#ifndef VISA_EXPORT
#define VISA_EXPORT
#endif
