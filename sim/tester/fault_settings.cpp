// Fault switches from a text, for settings outside a test program (the VISA stand-in's
// SIM_VISA_TESTER_FAULTS).
#include <cerrno>
#include <cstdlib>
#include <string>

#include "sim_tester.h"

namespace simtester {
namespace {

// Reads a decimal count, or "never" as kNever. Trailing characters, a leading minus (which strtoul
// would wrap to a huge value), out-of-range input and values above 32 bits all fail and leave
// `value` untouched.
bool ReadCount(const std::string& text, unsigned& value)
{
    if (text.empty()) return false;
    if (text == "never") {
        value = FaultSettings::kNever;
        return true;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long number = std::strtoul(text.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || text[0] == '-' || number > 0xFFFFFFFFul) return false;
    value = static_cast<unsigned>(number);
    return true;
}

bool ApplyFault(const std::string& key, const std::string& value, bool hasValue, FaultSettings& faults)
{
    // Flag switches take no value: "refuse_locks=1" matches none of these lines and, because it
    // has a value, reaches the rejection at the end.
    if (key == "refuse_locks" && !hasValue) return faults.refuseLocks = true;
    if (key == "error310" && !hasValue) return faults.reportError310 = true;
    if (key == "stuck_alev" && !hasValue) return faults.neverFinishAutoLevel = true;
    if (key == "stuck_meas" && !hasValue) return faults.neverFinishMeasurement = true;
    if (!hasValue) return false;
    if (key == "drop_at") return ReadCount(value, faults.dropLinkAtMessage);
    if (key == "late_query") return ReadCount(value, faults.lateReplyAtQuery);
    if (key == "late_reads") return ReadCount(value, faults.lateReplyReads);
    if (key == "bandcal_failures") return ReadCount(value, faults.bandCalibrationFailures);
    if (key == "nan") {
        // [QUERY:]FIELD — the query itself contains colons, the field is after the last.
        size_t colon = value.rfind(':');
        // For "CONF:SRW:X?:3" the query is "CONF:SRW:X?" and the field is 3. With no colon the
        // query stays empty, and an empty prefix matches every fetch header.
        std::string query = colon == std::string::npos ? std::string() : value.substr(0, colon);
        unsigned field = 0;
        if (!ReadCount(value.substr(colon == std::string::npos ? 0 : colon + 1), field) || field > 1000) return false;
        faults.nanQuery = query;
        faults.nanField = static_cast<int>(field);
        return true;
    }
    return false;
}

}  // namespace

// Splits on commas and applies items in order, skipping empty ones such as those in "a,,b" or
// after a trailing comma. The first bad item returns false, and items before it stay applied to
// `faults`.
bool ParseFaultSettings(const std::string& text, FaultSettings& faults)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // After the last item, start becomes size+1 so the loop ends; an empty text thus yields
        // one empty item and succeeds.
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (item.empty()) continue;
        size_t equals = item.find('=');
        bool hasValue = equals != std::string::npos;
        if (!ApplyFault(item.substr(0, equals), hasValue ? item.substr(equals + 1) : std::string(), hasValue, faults))
            return false;
    }
    return true;
}

}  // namespace simtester
