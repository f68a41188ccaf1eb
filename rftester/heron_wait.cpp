/*
 * Wait sends each sleep to the test hook when one is set, otherwise to platform::SleepMs.
 */
#include "heron_wait.h"

#include "platform.h"

namespace heron {

namespace {
SleepFunction g_sleep = nullptr;
}

void Wait(unsigned milliseconds)
{
    if (g_sleep) g_sleep(milliseconds);
    else platform::SleepMs(milliseconds);
}

void SetSleepForTesting(SleepFunction sleep) { g_sleep = sleep; }

}  // namespace heron
