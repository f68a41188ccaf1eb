// What the Win32 runner offers its tests beyond process_runner.h.
#pragma once

namespace runner {

// Makes the next runs behave as if the child could not be placed in a job object (as on
// a station whose own job forbids nested jobs), so that the fallback is tested.
void SetJobAssignmentFailsForTest(bool fails);

}  // namespace runner
