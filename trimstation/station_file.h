// The station file: one TOML file that sets a station up, read with toml11. Every key is
// optional except each bay's device and RF port; what it leaves out keeps its default,
// and the command line overrides it (station_options.h).
//
//   station = "RF-3"
//   records = "/line/records"
//   parallel = 2
//
//   [tester]
//   address = "192.168.0.10"
//   shared = true                     # false: no user locks, one headset at a time
//   frequency_mhz = 2441
//   cw_level_dbm = 0.0
//   lock_wait_s = 3                   # a refused user lock fails the headset after this
//   loss_db = [1.2, 1.4, 1.3, 1.5]    # RF ports 1 to 4; or one number for all
//
//   [calibration]
//   limit_hz = 2000
//   trim_min = -16
//   trim_max = 15
//   probe_steps = 4
//   repeatability_hz = 100
//   guard_band_hz = 300               # default: three repeatabilities
//   repeats = 3
//   centring = true
//
//   [chip]                            # QCC chips
//   config_db = "/line/hydracore_config.sdb:QCC514X_CONFIG"
//   steps_by_reset = false
//
//   [golden]                          # the bay named golden
//   reference_hz = 310
//   drift_limit_hz = 500
//   every_hours = 8
//
//   [[bay]]
//   name = "bay1"
//   device = "usb:256"
//   rf_port = 1
//   env = { SIM_HEADSET_STATE = "/line/bay1.txt" }
//
//   [[bay]]
//   name = "golden"
//   device = "usb:257"
//   rf_port = 2
//   tester = "192.168.0.11"           # this bay's own tester
//
// Each error names the file, line and column of the value at fault.
#pragma once

#include <string>
#include <vector>

#include "station_options.h"

namespace trimstation {

// Reads the file at `path` over `options`; false with one message per fault in `errors`.
bool ReadStationFile(const std::string& path, StationOptions& options, std::vector<std::string>& errors);

// The same from the file's text; `name` leads its messages.
bool ReadStationText(const std::string& text, const std::string& name, StationOptions& options,
                     std::vector<std::string>& errors);

}  // namespace trimstation
