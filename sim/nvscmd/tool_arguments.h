// The command lines the tool accepts, as the flash driver builds them:
//   nvscmd.exe burn|dump|verify "<file>" -quiet -deviceid 4 0 -usbdbg|-trb <port>
//   nvscmd.exe erase|identify -quiet -deviceid 4 0 -usbdbg|-trb <port>
#pragma once

#include <string>
#include <vector>

namespace simnvscmd {

enum class Verb { kBurn, kDump, kVerify, kErase, kIdentify };
enum class Link { kUsbDebug, kTrb };

struct ToolCommand {
    Verb verb = Verb::kIdentify;
    std::string verbText;
    std::string file;  // burn, dump and verify only
    bool quiet = false;
    int deviceId[2] = {0, 0};
    Link link = Link::kUsbDebug;
    int port = 0;
};

// arguments exclude the program name. On false, error says what was wrong.
bool ParseToolArguments(const std::vector<std::string>& arguments, ToolCommand& command, std::string& error);

const char* LinkName(Link link);  // "USB debug", "TRB"

}  // namespace simnvscmd
