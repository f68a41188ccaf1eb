// Serves the simulated tester on the resources that the SIM_VISA_TESTER setting names
// (see README.md), so that a station program can run Heron with no tester attached.
// This library's entry as a backend library of the VISA library: named in
// VISA_BACKEND_LIBRARIES, it is loaded by the VISA library, which calls this function.
#pragma once

#ifndef SIMVISA_EXPORT
#define SIMVISA_EXPORT
#endif

// Reads the setting and registers the tester models (nothing without the setting); the
// VISA library calls it once, at the first viOpenDefaultRM of the process.
extern "C" SIMVISA_EXPORT void AddVisaBackends();
