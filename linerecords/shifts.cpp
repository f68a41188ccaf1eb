/*
 * Parses and checks shifts written "HH-HH", finds which shift holds an hour, and works out the day
 * a run counts to. ParseShift reads one shift and turns an end of 00 into 24. ParseShifts splits
 * on commas, trims and parses each piece, then tests every hour of the day against every shift so
 * that no hour is held twice. Holds is the one membership test that ShiftOf, HourMask and the
 * overlap check all use. ShiftDay and DayBefore move the small hours of a shift that crosses
 * midnight to the day before.
 */
#include "shifts.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace linerecords {

namespace {

// Reads the two digits at `at` into `value`. It returns false, and leaves `value` alone, when the
// text is too short or either character is not a digit. For "22-06" at 3 it gives 6.
bool TwoDigits(const std::string& text, size_t at, int& value)
{
    if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
        !std::isdigit(static_cast<unsigned char>(text[at + 1])))
        return false;
    // The digit characters are contiguous in C++, so subtracting '0' gives each digit's value.
    value = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
}

// Used on each comma-separated piece so that "06-14, 14-22" parses; a piece of only spaces becomes
// empty and ParseShift refuses it.
std::string Trimmed(const std::string& text)
{
    size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

std::string TwoDigitText(int value)
{
    char text[8];
    // The values passed here are hours 0..24, so the padded text is always two characters, e.g. 6
    // gives "06".
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

}  // namespace

// An end of 24 is written back as "00" when the shift starts after 0, so "22-00" names itself as
// it was written. "00-24" keeps 24, because "00-00" would read as ending when it starts.
std::string Shift::Name() const { return TwoDigitText(start) + "-" + TwoDigitText(end == 24 && start > 0 ? 0 : end); }

bool Shift::Holds(int hour) const
{
    // For 22-06 this holds hours 22, 23 and 0..5 but not 6.
    if (CrossesMidnight()) return hour >= start || hour < end;
    // For 06-14 this holds hours 6..13; the end hour is not held.
    return hour >= start && hour < end;
}

Shift ParseShift(const std::string& text)
{
    Shift shift;
    // The text must be exactly five characters, with the dash at index 2 and two digits on each
    // side.
    if (text.size() != 5 || text[2] != '-' || !TwoDigits(text, 0, shift.start) || !TwoDigits(text, 3, shift.end))
        throw ShiftError("shift \"" + text + "\" is not HH-HH, hours of local time such as 22-06");
    if (shift.start > 23) throw ShiftError("shift " + text + " starts at hour " + text.substr(0, 2) + "; 00 to 23");
    if (shift.end > 24) throw ShiftError("shift " + text + " ends at hour " + text.substr(3, 2) + "; 00 to 24");
    // This check runs before the 00 to 24 step below, so "00-00" is refused here rather than
    // becoming 00-24.
    if (shift.end == shift.start) throw ShiftError("shift " + text + " ends when it starts; 00-24 is the whole day");
    // "22-00" ends at midnight: the day's hour 24.
    if (shift.end == 0) shift.end = 24;
    return shift;
}

std::vector<Shift> ParseShifts(const std::string& text)
{
    std::vector<Shift> shifts;
    size_t at = 0;
    while (true) {
        const size_t comma = text.find(',', at);
        // With no comma left, a length of npos takes the rest of the text. Empty text, or a
        // trailing comma, leaves an empty piece, and ParseShift throws on it.
        shifts.push_back(ParseShift(Trimmed(text.substr(at, comma == std::string::npos ? comma : comma - at))));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // Each hour is tested against every shift. The first shift that holds it is kept and a second
    // one throws, e.g. "06-14,13-22" fails at hour 13.
    for (int hour = 0; hour < 24; ++hour) {
        int holder = -1;
        for (size_t i = 0; i < shifts.size(); ++i) {
            if (!shifts[i].Holds(hour)) continue;
            if (holder >= 0)
                throw ShiftError("shifts " + shifts[static_cast<size_t>(holder)].Name() + " and " + shifts[i].Name() +
                                 " both hold the hour from " + TwoDigitText(hour) + ":00");
            holder = static_cast<int>(i);
        }
    }
    return shifts;
}

std::string ShiftsText(const std::vector<Shift>& shifts)
{
    std::string text;
    // The comma goes only before shifts after the first, so the text has no leading or trailing
    // comma.
    for (const Shift& shift : shifts) text += (text.empty() ? "" : ",") + shift.Name();
    return text;
}

int ShiftOf(const std::vector<Shift>& shifts, int hour)
{
    // This returns the first shift that holds the hour; after ParseShifts at most one shift does.
    for (size_t i = 0; i < shifts.size(); ++i)
        if (shifts[i].Holds(hour)) return static_cast<int>(i);
    return -1;
}

std::string ShiftDay(const Shift& shift, const std::string& day, int hour)
{
    // For 22-06, a run on 2026-03-02 at hour 23 stays on that day, while one at hour 3 counts to
    // 2026-03-01.
    if (!shift.CrossesMidnight() || hour >= shift.start) return day;
    return DayBefore(day);
}

std::string DayBefore(const std::string& day)
{
    // `day` must be YYYY-MM-DD, or std::stoi throws. Taking one off the day of the month can give
    // 0, and timegm normalises it into the month before: 2026-03-01 becomes 2026-02-28.
    std::tm tm{};
    tm.tm_year = std::stoi(day.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(day.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(day.substr(8, 2)) - 1;
    // timegm and gmtime_r both work in UTC, so no daylight-saving change can move the result.
    const std::time_t t = timegm(&tm);
    gmtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

std::string HourMask(const Shift& shift)
{
    // Index i stands for hour i; for 22-06 the mask has '1' at 0..5 and at 22..23.
    std::string mask(24, '0');
    for (int hour = 0; hour < 24; ++hour)
        if (shift.Holds(hour)) mask[static_cast<size_t>(hour)] = '1';
    return mask;
}

}  // namespace linerecords
