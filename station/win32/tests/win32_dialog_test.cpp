// The Win32 dialog's update workers: a station runs one update after the other all day,
// so a worker whose work has returned must not keep its thread until the dialog closes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "win32_dialog.h"

namespace {

using station::Win32Dialog;

TEST(Win32DialogWorkers, EndedWorkersAreClosedAtTheNextStart)
{
    Win32Dialog dialog(GetModuleHandleA(nullptr));
    for (int run = 0; run < 5; ++run) {
        dialog.StartWorker([] {});
        while (dialog.RunningWorkers() > 0) std::this_thread::yield();
        EXPECT_EQ(dialog.HeldWorkers(), 1u) << "run " << run;  // the one that just ended
    }
    std::atomic<bool> release{false};
    dialog.StartWorker([&release] {
        while (!release) std::this_thread::yield();
    });
    EXPECT_EQ(dialog.HeldWorkers(), 1u);  // the running worker, the ended one closed
    EXPECT_EQ(dialog.RunningWorkers(), 1u);
    release = true;
    // The dialog's end waits for the running worker.
}

}  // namespace
