/*
 * Serves no testers from the environment; the function does nothing.
 */
#include "environment_testers.h"

namespace simvisa {

void ServeTestersFromEnvironment() {}

}  // namespace simvisa
