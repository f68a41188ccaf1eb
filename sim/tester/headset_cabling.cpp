// The tester's RF ports cabled to simulated headsets: the cabling as text, and what a
// cabled port carries, read from the headset's state file under its lock at the moment
// of measuring.
#include <cstdlib>

#include "carrier_model.h"
#include "command_table.h"

namespace simtester {
namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 4;

}  // namespace

bool ParsePortHeadset(const std::string& text, std::map<int, std::string>& ports)
{
    size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) return false;
    const std::string number = text.substr(0, equals);
    char* end = nullptr;
    long port = std::strtol(number.c_str(), &end, 10);
    if (*end != '\0' || port < kFirstPort || port > kLastPort) return false;
    ports[static_cast<int>(port)] = text.substr(equals + 1);
    return true;
}

bool ParsePortHeadsets(const std::string& list, std::map<int, std::string>& ports)
{
    size_t start = 0;
    while (start < list.size()) {
        size_t semicolon = list.find(';', start);
        const std::string item =
            list.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start);
        start = semicolon == std::string::npos ? list.size() : semicolon + 1;
        if (!item.empty() && !ParsePortHeadset(item, ports)) return false;
    }
    return true;
}

bool CabledCarrier(const std::string& statePath, unsigned long long reading, simheadset::RadioCarrier& carrier)
{
    return simheadset::WithState(statePath, [&](simheadset::HeadsetState& state) {
               carrier = simheadset::CarrierOf(state, reading);
               return false;
           }) == simheadset::Access::kAttached;
}

}  // namespace simtester
