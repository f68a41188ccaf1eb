// The update record file as the station writes it and the line's tools read it back:
// BT_Update_Log/<y-m-d>/<address><y-m-d>-<h>-<m>-<s>[_<n>].txt holding the address, the
// separator, the trim text, the separator and PASS or FAIL, nothing after.
#pragma once

#include <cstddef>

namespace station {

inline const char kRecordFolder[] = "BT_Update_Log";
// What a text-mode stream makes of "\r\n\r\n": every LF gets a CR before it. Written
// as bytes, so the records are the same on every platform.
inline const char kRecordSeparator[] = "\r\r\n\r\r\n";
constexpr size_t kRecordSeparatorLength = sizeof kRecordSeparator - 1;
// Two records of one address within one second get numbered names: _2, _3, ... up to
// this number; a further record of that second is not written.
constexpr int kMaxSameSecondRecords = 100;
// The writer puts a record whole under its name: it writes a temporary file of the
// record's name with a suffix ending in this one beside it and renames it. A file of
// such a name is a record in the making, never a record.
inline const char kRecordTemporarySuffix[] = ".tmp";
inline const char kRecordPass[] = "PASS";
inline const char kRecordFail[] = "FAIL";

}  // namespace station
