/*
 * Serves no testers from the environment; the function does nothing.
 */
#include "EnvironmentTesters.h"

namespace simvisa {

void ServeTestersFromEnvironment() {}

}  // namespace simvisa
