// Resources served by device models inside this process (SimVisaControl.h registers
// them): a test's scripted instrument, or the simulated tester.
#pragma once

#include "ResourceBackend.h"

namespace simvisa {

ResourceBackend& InProcessBackend();

}  // namespace simvisa
