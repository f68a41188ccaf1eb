// The line's shifts: whole hours of local station time, written "06-14,14-22,22-06". A
// shift runs from its first hour up to (not into) its last; one whose end is not after
// its start crosses midnight and belongs to the day it starts on. Shifts may leave hours
// between them (a line that stops at night), but never share one.
//
//   std::vector<Shift> shifts = ParseShifts("06-14,14-22,22-06");   // throws ShiftError
//   ShiftOf(shifts, 23) == 2;  ShiftDay(shifts[2], "2026-03-02", 3) == "2026-03-01"
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace linerecords {

struct Shift {
    int start = 0;  // 0..23
    int end = 0;    // 1..24 (written 00 when it is midnight); before start: the next day's hour

    std::string Name() const;  // "22-06"
    bool Holds(int hour) const;
    bool CrossesMidnight() const { return end <= start; }
};

class ShiftError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One shift, "HH-HH". Throws ShiftError with what is wrong.
Shift ParseShift(const std::string& text);
// Shifts apart by commas. Throws ShiftError for a malformed shift, none at all, or two
// that share an hour.
std::vector<Shift> ParseShifts(const std::string& text);
std::string ShiftsText(const std::vector<Shift>& shifts);

// The index of the shift that holds `hour`, or -1 for an hour between shifts.
int ShiftOf(const std::vector<Shift>& shifts, int hour);
// The day a run at `hour` of `day` (YYYY-MM-DD) counts to in `shift`: the day before for
// the hours after midnight of a shift that crosses it.
std::string ShiftDay(const Shift& shift, const std::string& day, int hour);
// The day before `day`, both YYYY-MM-DD.
std::string DayBefore(const std::string& day);

// The hours of the day as 24 characters, '1' where `shift` holds the hour, for a query
// to index by the hour of a time.
std::string HourMask(const Shift& shift);

}  // namespace linerecords
