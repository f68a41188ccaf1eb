// The simulated flash tool, nvscmd.exe, works on the simulated headset's state file:
// a burn stores the image as the headset's flash and resets the configuration store to
// the image's defaults, as a real burn does, so the station must write the identity
// back. This header is what tests need to control and inspect it.
//
// Faults are armed like the engine's, through the state file:
//   simheadset::InjectFault(simnvscmd::kFaultAnyVerb, 1, simnvscmd::kFaultHang);
//   simheadset::InjectFault("nvscmd.burn", 2, simnvscmd::kFaultFail);
// The nth run from now (of any verb, or of the named one) then fails, hangs until it is
// ended, or prints part of its output and stops.
#pragma once

#include <string>

namespace simnvscmd {

// Fault functions: every run, or the runs of one verb ("nvscmd.burn", "nvscmd.identify").
constexpr char kFaultAnyVerb[] = "nvscmd";
// Fault statuses.
constexpr long long kFaultFail = 0;     // an error text, exit code 1, nothing changed
constexpr long long kFaultHang = 1;     // prints its first line and never ends
constexpr long long kFaultPartial = 2;  // a burn stops halfway: the flash and the
                                        // configuration store are left wiped

// Headset properties the tool reads and writes.
constexpr char kPropFlashKilobytes[] = "flash.kilobytes";  // flash size; 2048 if unset
constexpr char kPropFlashWords[] = "flash.words";          // data lines of the stored image
constexpr char kPropFlashImage[] = "flash.image";          // path the image was burnt from
constexpr char kPropFlashPort[] = "flash.port";            // debug port the headset is on; 1 if unset
constexpr char kPropBurnMs[] = "flash.burn_ms";            // how long a burn takes; 0 if unset
constexpr int kDefaultFlashKilobytes = 2048;
constexpr int kDefaultFlashPort = 1;

// The configuration store as a fresh image leaves it.
constexpr char kBlankAddress[] = "6B2D90000000";
constexpr int kDefaultLoadCapacitance = 16;
constexpr int kDefaultFreqTrim = 0;
constexpr char kDefaultLicenseKey[] = "";

// The flash contents live beside the state file, so that engine calls need not read them.
std::string FlashContentPath(const std::string& statePath);

}  // namespace simnvscmd
