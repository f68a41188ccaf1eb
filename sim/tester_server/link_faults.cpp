/*
 * Turns "key=value" settings into LinkFaults. ApplyLinkFault splits one setting and sends its
 * value by key either to a count parser or to the set of refused names. ReadControlFile feeds it
 * each line of a file that is not blank and not a comment.
 */
#include "link_faults.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace testerserver {
namespace {

// Parses a decimal count that must fill the whole text. A leading minus is refused here because
// strtoul would otherwise accept "-1" and wrap it to a large value. Anything above 32 bits fails
// rather than being cut down.
bool ReadCount(const std::string& text, unsigned& value)
{
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long number = std::strtoul(text.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || number > 0xFFFFFFFFul) return false;
    value = static_cast<unsigned>(number);
    return true;
}

}  // namespace

bool ApplyLinkFault(const std::string& setting, LinkFaults& faults, std::string& why)
{
    // The split is at the first '=', so "refuse_link=a=b" refuses the name "a=b".
    size_t equals = setting.find('=');
    if (equals == std::string::npos) {
        why = "expected key=value: " + setting;
        return false;
    }
    std::string key = setting.substr(0, equals);
    std::string value = setting.substr(equals + 1);
    bool ok = false;
    if (key == "drop_at_read") ok = ReadCount(value, faults.dropAtRead);
    else if (key == "stall_at_read") ok = ReadCount(value, faults.stallAtRead);
    else if (key == "stall_ms") ok = ReadCount(value, faults.stallMs);
    else if (key == "refuse_link") {
        // An empty name is the only bad value here; names build up, so several lines refuse
        // several names.
        ok = !value.empty();
        if (ok) faults.refusedNames.insert(value);
    } else {
        why = "unknown fault: " + key;
        return false;
    }
    // A count that fails leaves its field as it was, since ReadCount writes only on success.
    if (!ok) why = "bad value for " + key + ": " + value;
    return ok;
}

bool ReadControlFile(const std::string& path, LinkFaults& faults, std::string& why)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        // Drops a trailing carriage return so that files with CRLF line endings parse.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Settings on lines before the rejected one have already been applied to `faults`.
        if (!ApplyLinkFault(line, faults, why)) return false;
    }
    return true;
}

}  // namespace testerserver
