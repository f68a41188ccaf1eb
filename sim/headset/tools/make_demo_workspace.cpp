// marlin-demo-setup DIR: a workspace for the station's demo – a simulated headset with a
// real identity attached on USB debug (at $SIM_HEADSET_STATE), a firmware image of a few
// thousand at-sign lines and the configuration database file, all in DIR.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform.h"
#include "sim_headset_control.h"
#include "xuv_image.h"

namespace {

constexpr int kImageWords = 4096;

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    char sep = platform::kPathSeparator;
    if (!platform::IsDirectory(dir) && !platform::MakeDirectory(dir)) {
        std::fprintf(stderr, "cannot create %s\n", dir.c_str());
        return 1;
    }
    std::ofstream(dir + sep + "hydracore_config.sdb") << "simulated configuration database\n";
    if (!simflashtool::WriteFirmwareImage(dir + sep + "firmware.xuv", kImageWords, "simulated firmware image")) {
        std::fprintf(stderr, "cannot write the firmware image\n");
        return 1;
    }
    if (!simheadset::AttachHeadset(simheadset::FactoryHeadset())) {
        std::fprintf(stderr, "cannot write the headset at %s\n", simheadset::StatePath().c_str());
        return 1;
    }
    std::printf("demo workspace ready in %s (headset: %s)\n", dir.c_str(), simheadset::StatePath().c_str());
    return 0;
}
