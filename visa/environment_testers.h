// Serves the simulated tester on the resources that the SIM_VISA_TESTER setting names
// (see README.md), so that a station program can run Heron with no tester attached.
#pragma once

namespace simvisa {

// Reads the setting and registers the tester models; called once, at the first
// viOpenDefaultRM of the process.
void ServeTestersFromEnvironment();

}  // namespace simvisa
