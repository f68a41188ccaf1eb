/*
 * Writes the optional I/O trace. The file that VISA_IO_TRACE names is opened for appending on
 * first use and stays open for the life of the process. Trace formats one line per call, with a
 * UTC time stamp to the microsecond, the session, the call, the escaped data, its byte count and
 * the status in hex with its name. A mutex keeps lines from interleaving between threads.
 */
#include "io_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace visa {
namespace {

// Enough of a reply to recognise it; the byte count says how much there was.
constexpr size_t kShownBytes = 160;

struct StatusName {
    ViStatus status;
    const char* name;
};

// Statuses missing from this table are traced by their hex value alone, since NameOf then gives
// the empty name.
const StatusName kStatusNames[] = {
    {VI_SUCCESS, "VI_SUCCESS"},
    {VI_SUCCESS_TERM_CHAR, "VI_SUCCESS_TERM_CHAR"},
    {VI_SUCCESS_MAX_CNT, "VI_SUCCESS_MAX_CNT"},
    {VI_WARN_NULL_OBJECT, "VI_WARN_NULL_OBJECT"},
    {VI_ERROR_SYSTEM_ERROR, "VI_ERROR_SYSTEM_ERROR"},
    {VI_ERROR_INV_OBJECT, "VI_ERROR_INV_OBJECT"},
    {VI_ERROR_RSRC_NFOUND, "VI_ERROR_RSRC_NFOUND"},
    {VI_ERROR_INV_RSRC_NAME, "VI_ERROR_INV_RSRC_NAME"},
    {VI_ERROR_TMO, "VI_ERROR_TMO"},
    {VI_ERROR_CONN_LOST, "VI_ERROR_CONN_LOST"},
    {VI_ERROR_IO, "VI_ERROR_IO"},
    {VI_ERROR_NSUP_ATTR, "VI_ERROR_NSUP_ATTR"},
    {VI_ERROR_NSUP_ATTR_STATE, "VI_ERROR_NSUP_ATTR_STATE"},
    {VI_ERROR_INV_EXPR, "VI_ERROR_INV_EXPR"},
    {VI_ERROR_INV_ACC_MODE, "VI_ERROR_INV_ACC_MODE"},
    {VI_ERROR_USER_BUF, "VI_ERROR_USER_BUF"},
};

const char* NameOf(ViStatus status)
{
    for (const StatusName& entry : kStatusNames)
        if (entry.status == status) return entry.name;
    return "";
}

std::string Escaped(const std::string& data)
{
    std::string text;
    // Only the first kShownBytes bytes are escaped, and "..." marks a cut; the byte count in the
    // line still gives the full size.
    size_t shown = data.size() < kShownBytes ? data.size() : kShownBytes;
    for (size_t i = 0; i < shown; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\n') text += "\\n";
        else if (c == '\r') text += "\\r";
        else if (c == '\\') text += "\\\\";
        else if (c == '"') text += "\\\"";
        else if (c < 0x20 || c >= 0x7F) {
            // Room for a backslash, 'x', two hex digits and the terminating null.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        } else {
            text += static_cast<char>(c);
        }
    }
    if (shown < data.size()) text += "...";
    return text;
}

class TraceFile {
public:
    TraceFile()
    {
        const char* path = std::getenv("VISA_IO_TRACE");
        // An unset or empty setting leaves m_file null, so tracing is off.
        if (path != nullptr && *path != '\0') m_file = std::fopen(path, "a");
    }
    ~TraceFile()
    {
        if (m_file) std::fclose(m_file);
    }

    bool Enabled() const { return m_file != nullptr; }

    void Line(ViObject session, const char* what, const std::string& data, ViStatus status)
    {
        using namespace std::chrono;
        auto now = system_clock::now();
        std::time_t seconds = system_clock::to_time_t(now);
        // Only the microsecond fraction is taken, since the whole seconds come from the time
        // stamp.
        long micros = static_cast<long>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000);
        std::lock_guard<std::mutex> guard(m_mutex);
        // UTC, so that traces of stations in different places line up; gmtime's shared
        // result is read under the trace's lock.
        char stamp[32] = "";
        if (const std::tm* utc = std::gmtime(&seconds)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", utc);
        std::fprintf(m_file, "%s.%06ldZ session=%u %s \"%s\" (%zu bytes) -> 0x%08X %s\n", stamp, micros,
                     static_cast<unsigned>(session), what, Escaped(data).c_str(), data.size(),
                     static_cast<unsigned>(status), NameOf(status));
        // Flushed after each line, so the lines written so far are already in the file if the
        // process dies.
        std::fflush(m_file);
    }

private:
    std::mutex m_mutex;
    std::FILE* m_file = nullptr;
};

TraceFile& TheTrace()
{
    // A function-local static, so the setting is read once, at the first trace call, and the file
    // is closed when the process exits.
    static TraceFile trace;
    return trace;
}

}  // namespace

bool TraceEnabled() { return TheTrace().Enabled(); }

void Trace(ViObject session, const char* what, const std::string& data, ViStatus status) noexcept
{
    // An exception from formatting or writing the line goes no further than this, which keeps the
    // function noexcept.
    try {
        if (TheTrace().Enabled()) TheTrace().Line(session, what, data, status);
    } catch (...) {
        // A trace line that cannot be written is lost; the call it describes is not.
    }
}

}  // namespace visa
