// The one place where Heron waits. Every fixed sleep of the tester procedures (the
// 200 ms after opening, read retries, lock and status polling, waveform loading) goes
// through Wait, so a test can replace the clock and run a 4999-try lock loop at once.
#pragma once

namespace heron {

using SleepFunction = void (*)(unsigned milliseconds);

void Wait(unsigned milliseconds);

// Test-only: route every wait to `sleep`; nullptr restores the real sleep.
void SetSleepForTesting(SleepFunction sleep);

}  // namespace heron
