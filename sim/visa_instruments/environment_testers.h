// Serves the simulated tester on the resources that the SIM_VISA_TESTER setting names
// (see README.md), so that a station program can run Heron with no tester attached. The
// VISA library finds this function by name when the setting is there.
#pragma once

#ifndef SIMVISA_EXPORT
#define SIMVISA_EXPORT
#endif

// Reads the setting and registers the tester models; called once, at the first
// viOpenDefaultRM of the process.
extern "C" SIMVISA_EXPORT void ServeTestersFromEnvironment();
