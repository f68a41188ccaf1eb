// One update record file of a station, read back exactly as the station writes it. The
// record's form has one definition, the station's (station/update_record.h): its reader
// and its formatters are used here as they are.
//
// ParseRecord takes the path relative to BT_Update_Log and the file's bytes and gives
// the record or the reason it is refused; FormatRecordPath and FormatRecordContent give
// back the exact path and bytes of a record that parsed.
#pragma once

#include <string>

#include "update_record.h"

namespace linerecords {

using station::IsCalendarDate;
using station::kMaxRecordBytes;
using station::ParseOutcome;
using station::ParseRecord;
using station::Refusal;
using station::RefusalText;
using Record = station::UpdateRecord;

inline std::string FormatRecordPath(const Record& record) { return station::RecordRelativePath(record); }
inline std::string FormatRecordContent(const Record& record) { return station::RecordContent(record); }

// What the report needs to know about an address.
enum class AddressClass { kOrdinary = 0, kForeignPrefix = 1, kBlank = 2, kEmpty = 3 };
AddressClass ClassifyAddress(const std::string& address);

// A file or folder name as it is kept in the database: printable ASCII stays, a
// backslash doubles, any other byte becomes \xHH. Two names never share a form.
std::string EscapeName(const std::string& name);

}  // namespace linerecords
