// Resources served by device models inside this process (sim_visa_control.h registers
// them): a test's scripted instrument, or the simulated tester. The backend adds itself
// to the VISA library's backends when it is first used.
#pragma once

#include "resource_backend.h"

namespace simvisainstruments {

visa::ResourceBackend& InProcessBackend();

}  // namespace simvisainstruments
