/*
 * Writes, reads and lists the per-headset journal files that let a station finish or undo an
 * interrupted trim run. NewJournalEntry fills in what is known before the headset answers.
 * FolderJournal::Begin copies that entry, adds the address, the old trim and the store, and writes
 * it durably under a name built from the address; End removes it. Unfinished and FindJournals read
 * files back through ReadSmallFile and ParseJournal, which refuse oversized, non-JSON or wrongly
 * shaped files with a reason instead of throwing. JournalText and ParseJournal use the same field
 * names.
 */
#include "run_journal.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace trimstation {

namespace {

constexpr char kJournalKind[] = "trim-journal";
constexpr char kJournalPrefix[] = "trim-journal-";
constexpr char kJournalSuffix[] = ".json";
// A journal is a few hundred bytes; anything much larger is not one.
constexpr std::uintmax_t kLargestJournal = 64 * 1024;

// Accepts exactly 12 hexadecimal digits in either case, such as A4E3171234AB; this check guards
// both the file name built by PathFor and what ParseJournal accepts.
bool IsAddress(const std::string& address)
{
    if (address.size() != 12) return false;
    for (char c : address)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Formats a local time with no zone, such as 2026-12-17T22:15:00; snprintf truncates into the
// 32-byte buffer rather than overflowing it.
std::string IsoTime(const platform::LocalTime& t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

// The size is checked before opening, so a huge file named as a journal is refused unread; the
// error_code overload of file_size reports a missing file instead of throwing.
bool ReadSmallFile(const std::string& path, std::string& text, std::string& why)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return why = "it cannot be read: " + error.message(), false;
    if (size > kLargestJournal) return why = "it is " + std::to_string(size) + " bytes, too large for a journal", false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return why = "it cannot be opened", false;
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
    return true;
}

}  // namespace

std::string JournalText(const JournalEntry& entry)
{
    nlohmann::ordered_json json;
    json["kind"] = kJournalKind;
    json["run"] = entry.run;
    json["address"] = entry.address;
    json["station"] = entry.station;
    json["headset"] = entry.headset;
    json["rf_port"] = entry.rfPort;
    json["trim_before"] = entry.trimBefore;
    json["store"] = entry.store;
    json["time"] = entry.time;
    // Texts from the command line and the chip are not necessarily UTF-8: replaced, not thrown.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ParseJournal(const std::string& text, JournalEntry& entry, std::string& why)
{
    // With exceptions off, malformed text gives a discarded value, which is reported as a reason
    // rather than thrown.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return why = "it is not a JSON object", false;
    auto text_of = [&](const char* name, std::string& value) {
        auto it = json.find(name);
        if (it == json.end() || !it->is_string()) return why = std::string("it has no text \"") + name + "\"", false;
        value = it->get<std::string>();
        return true;
    };
    auto int_of = [&](const char* name, int& value) {
        auto it = json.find(name);
        if (it == json.end() || !it->is_number_integer())
            return why = std::string("it has no whole number \"") + name + "\"", false;
        // Read as long long so the range is checked before narrowing to int: -32768 to 65535 pass,
        // and 70000 is refused.
        const long long number = it->get<long long>();
        if (number < -0x8000 || number > 0xFFFF)
            return why = std::string("its \"") + name + "\" is out of range", false;
        value = static_cast<int>(number);
        return true;
    };
    std::string kind;
    if (!text_of("kind", kind)) return false;
    if (kind != kJournalKind) return why = "it is a \"" + kind + "\", not a journal", false;
    // The chain stops at the first missing field, so why names that field; fields read before it
    // are already stored in entry.
    if (!text_of("run", entry.run) || !text_of("address", entry.address) || !text_of("station", entry.station) ||
        !text_of("headset", entry.headset) || !int_of("rf_port", entry.rfPort) ||
        !int_of("trim_before", entry.trimBefore) || !text_of("store", entry.store) || !text_of("time", entry.time))
        return false;
    if (!IsAddress(entry.address)) return why = "its address " + entry.address + " is not 12 hexadecimal digits", false;
    return true;
}

std::vector<JournalEntry> FindJournals(const std::string& folder, std::vector<std::string>& unreadable)
{
    std::vector<JournalEntry> journals;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error), end;
    // A missing folder gives an empty list and adds nothing to unreadable.
    if (error) return journals;  // no folder yet: no journal
    const std::string prefix = kJournalPrefix, suffix = kJournalSuffix;
    // increment(error) is used instead of ++ so an iteration error ends the scan without throwing;
    // journals found so far are still returned.
    for (; it != end; it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        // The name must be longer than the prefix plus the suffix, so trim-journal-.json, which
        // has no address, is skipped.
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        JournalEntry entry;
        std::string text, why;
        entry.path = it->path().string();
        if (!ReadSmallFile(entry.path, text, why) || !ParseJournal(text, entry, why)) {
            unreadable.push_back(entry.path + ": " + why);
            continue;
        }
        journals.push_back(entry);
    }
    // Sorting by path makes the order independent of the order the directory lists files in.
    std::sort(journals.begin(), journals.end(),
              [](const JournalEntry& a, const JournalEntry& b) { return a.path < b.path; });
    return journals;
}

std::string RunId(const std::string& station, const platform::LocalTime& t, const std::string& headset)
{
    char stamp[48];
    // Produces a stamp such as 20261217-221500-4711; the process id separates two stations that
    // start in the same second.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-%ld", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, platform::ProcessId());
    return station + "-" + stamp + "-" + headset;
}

FolderJournal::FolderJournal(std::string folder, JournalEntry entry)
    : m_folder(std::move(folder)), m_entry(std::move(entry))
{}

std::string FolderJournal::PathFor(const std::string& address) const
{
    return m_folder + platform::kPathSeparator + kJournalPrefix + address + kJournalSuffix;
}

// Returns true whenever a journal file exists for the address, even an unreadable one. In that
// case run.unreadable holds the reason and the run fields are left untouched, so callers should
// check unreadable first.
bool FolderJournal::Unfinished(const std::string& address, UnfinishedRun& run)
{
    if (!IsAddress(address)) return false;
    const std::string path = PathFor(address);
    if (!platform::PathExists(path)) return false;
    std::string text, why;
    JournalEntry entry;
    run.journal = path;
    if (!ReadSmallFile(path, text, why) || !ParseJournal(text, entry, why)) {
        run.unreadable = why;
        return true;
    }
    run.run = entry.run;
    run.trimBefore = entry.trimBefore;
    run.store = entry.store;
    return true;
}

bool FolderJournal::Begin(const std::string& address, int trimBefore, const std::string& store, std::string& why)
{
    // The name holds the address only as the chip gives it, so no text of the chip's
    // reaches the path.
    if (!IsAddress(address)) return why = "the address " + address + " is not 12 hexadecimal digits", false;
    // The second IsDirectory check accepts a folder that another station created between the first
    // check and MakeDirectory.
    if (!platform::IsDirectory(m_folder) && !platform::MakeDirectory(m_folder) && !platform::IsDirectory(m_folder))
        return why = "the records folder " + m_folder + " cannot be made", false;
    // Works on a copy, so m_entry keeps only the fields known before the headset answered.
    JournalEntry entry = m_entry;
    entry.address = address;
    entry.trimBefore = trimBefore;
    entry.store = store;
    const std::string path = PathFor(address);
    // m_path is set only after the durable write succeeds, so End does nothing after a failed
    // Begin.
    if (!platform::ReplaceFileDurably(path, JournalText(entry) + "\n", why)) return false;
    m_path = path;
    return true;
}

bool FolderJournal::End(std::string& why)
{
    // Calling End before Begin, or a second time, returns true without touching the disk.
    if (m_path.empty()) return true;
    if (!platform::RemoveFileDurably(m_path, why)) return false;
    m_path.clear();
    return true;
}

JournalEntry NewJournalEntry(const std::string& station, const std::string& headset, int rfPort,
                             const platform::LocalTime& time)
{
    JournalEntry entry;
    entry.run = RunId(station, time, headset);
    entry.station = station;
    entry.headset = headset;
    entry.rfPort = rfPort;
    entry.time = IsoTime(time);
    return entry;
}

}  // namespace trimstation
