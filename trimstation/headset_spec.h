// Where one headset is: how its chip is reached, the tester and RF port its antenna
// coupler is cabled to, and the environment its chip library needs. A station names each
// headset on its command line as one text of fields, e.g.
//     name=left,device=usb:256,rf=2,tester=192.168.0.10
//     device=usbspi:3,rf=4,env=SIM_HEADSET_STATE=/line/bay4.txt
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace trimstation {

enum class DeviceKind { kUsb, kSpi, kUsbSpi, kPort };

struct DeviceAddress {
    DeviceKind kind = DeviceKind::kUsb;
    long transport = 256;  // Usb: the engine's transport number
    std::string name;      // Usb: the device name (may be empty); Port: the port text
    int port = 0;          // kUsbSpi: the adapter's port
    int dataRate = 0;      // Port
    int retryTimeout = 0;  // Port
};

struct HeadsetSpec {
    std::string label;  // shown before each of its lines; "bayN" when not given
    DeviceAddress device;
    std::string deviceText = "usb:256";
    std::string tester;  // empty: the station's --tester
    int rfPort = 1;      // 1 to 4
    std::vector<std::pair<std::string, std::string>> environment;
    std::string origin;  // where it was given ("--headset 2", "station.toml:12:1"), for messages
};

// Whether `label` can name a headset: 1 to 32 letters, digits, '-', '_' or '.'.
bool ValidHeadsetLabel(const std::string& label);

// Reads "usb:TRANSPORT[:NAME]", "spi", "usbspi:PORT" or "port:NAME[:RATE[:RETRY_MS]]".
bool ParseDeviceAddress(const std::string& text, DeviceAddress& device, std::string& why);

// Reads the fields name=, device=, rf=, tester= and env=NAME=VALUE (repeatable), separated
// by commas; a value holds no comma. `index` (from 1) names a headset without a name.
bool ParseHeadsetSpec(const std::string& text, int index, HeadsetSpec& spec, std::string& why);

// The text that ParseHeadsetSpec reads back as `spec`.
std::string HeadsetSpecText(const HeadsetSpec& spec);

}  // namespace trimstation
