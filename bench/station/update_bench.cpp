// The whole firmware update on the simulated headset, against the burn alone: what the
// station itself costs beyond the flash tool and the fixed wait before the reconnection
// (the wait is left out here; it is a constant 3000 ms on a real station). The whole
// update runs with its run record (argument 1, the station's default) and without (0):
// the difference is what the record costs, the image's digest included.
#include <benchmark/benchmark.h>

#include <fstream>

#include "dialog_model.h"
#include "marlin_dlg.h"
#include "platform.h"
#include "sim_headset_control.h"
#include "pending_identity.h"

namespace {

constexpr int kImageWords = 4096;

struct Workspace {
    std::string dir;
    std::string image;

    Workspace()
    {
        dir = platform::TempDirectory() + platform::kPathSeparator + "update-bench-" +
              std::to_string(platform::ProcessId());
        platform::MakeDirectory(dir);
        image = dir + platform::kPathSeparator + "firmware.xuv";
        std::ofstream out(image, std::ios::binary);
        for (int i = 0; i < kImageWords; ++i) out << "@" << i << " 0000\n";
        std::ofstream(dir + platform::kPathSeparator + "hydracore_config.sdb") << "db\n";
        platform::SetEnv("SIM_HEADSET_STATE", dir + platform::kPathSeparator + "headset.txt");
        platform::ChangeDirectory(dir);
    }
};

Workspace& Space()
{
    static Workspace workspace;
    return workspace;
}

void NoWait(unsigned) {}

void BM_WholeUpdate(benchmark::State& state)
{
    Workspace& space = Space();
    station::DialogModel dialog;
    station::CMarlinDlg dlg(dialog);
    dlg.OnInitDialog();
    dlg.SetSleepForTest(NoWait);
    dlg.SetRunRecords(state.range(0) != 0);
    dialog.SetControlText(station::kIdImagePath, space.image);
    for (auto _ : state) {
        state.PauseTiming();
        simheadset::AttachHeadset(simheadset::FactoryHeadset());
        state.ResumeTiming();
        if (!dlg.RunUpdate()) state.SkipWithError("update failed");
    }
}
BENCHMARK(BM_WholeUpdate)->ArgName("run_records")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BurnAlone(benchmark::State& state)
{
    Workspace& space = Space();
    flashtool::csrWrapper flashTool;
    for (auto _ : state) {
        state.PauseTiming();
        simheadset::AttachHeadset(simheadset::FactoryHeadset());
        state.ResumeTiming();
        std::string output;
        if (flashTool.Burn("SPITRANS=DBG SPIPORT=1", space.image.c_str(), output) != flashtool::FLASH_OK)
            state.SkipWithError("burn failed");
    }
}
BENCHMARK(BM_BurnAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// What keeping the identity on disk adds to every run: one small file replaced and
// flushed to the disk (the file and its folder) before the burn.
void BM_KeepIdentityOnDisk(benchmark::State& state)
{
    station::PendingIdentityFile file(Space().dir);
    const station::RememberedIdentity identity = {"A4E3171234AB", "26;-3", "3F2A-91C4-77B0-E5D8"};
    std::string error;
    for (auto _ : state)
        if (!file.Save(identity, error)) state.SkipWithError(error.c_str());
    file.Remove(error);
}
BENCHMARK(BM_KeepIdentityOnDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
