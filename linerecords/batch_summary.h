// What a batch of new records adds to the line's database besides its rows: the runs and
// passes per station hour, the PASS trims per day, each headset's runs, FAILs, first run
// and PASS trims, and the FAIL flags that mark a FAIL next to another FAIL on its
// station, on the new records and on the held records beside them. Arithmetic alone:
//
//   std::vector<HeldNeighbours> around = ...;   // per record, the held records just before and after it
//   BatchSummary summary = SummariseBatch(records, around);
//
// A station's records are in the report's order, by time, number within the second and
// name (names compared byte by byte). A record's neighbours are the records just before
// and after it in that order; its FAIL flags say whether it and each neighbour are both
// FAILs. The held neighbours of a record are the ones the database holds, the batch's
// own records left out.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "record.h"

namespace linerecords {

// The kinds of trim value a PASS counts by, as pass_trim_count keeps them.
inline const char kTrimCapacitance[] = "load_capacitance";
inline const char kTrimFrequency[] = "frequency_trim";

struct HeldRecord {
    bool found = false;
    bool passed = false;
    std::string folder, name;  // as the database keeps them

    bool operator==(const HeldRecord& other) const
    {
        return found == other.found && (!found || (folder == other.folder && name == other.name));
    }
};

struct HeldNeighbours {
    HeldRecord before, after;
};

// A held record's FAIL flag towards a new record beside it, changed.
struct FlagChange {
    std::string folder, name;
    int value = 0;
};

struct HourCount {
    long long runs = 0, passes = 0;
};

// Day, kind, value.
using TrimCountKey = std::tuple<std::string, std::string, int>;

// What one batch adds to a headset's row; merged into the row in a way that does not
// depend on the order batches come in.
struct HeadsetDelta {
    long long runs = 0, fails = 0;
    std::string firstAt;
    int firstSeq = 0;
    bool firstPassed = false;
    std::optional<std::string> passTrim;  // the first PASS trim in the batch's order
    bool trimsDiffer = false;
    bool passed = false;
};

struct BatchSummary {
    // Per record of the batch, in its order: its flags towards the records before and after it.
    std::vector<int> failBefore, failAfter;
    // Held records whose flags change: fail_after of the one before a new stretch of
    // records, fail_before of the one after it.
    std::vector<FlagChange> heldFailAfter, heldFailBefore;
    std::map<std::string, HourCount> hours;  // "YYYY-MM-DD HH"
    std::map<TrimCountKey, long long> trims;
    std::map<std::string, HeadsetDelta> headsets;  // in address order; blank and empty addresses left out
};

// `around[i]` are the held neighbours of `records[i]`; the records are one station's,
// none of them held yet.
BatchSummary SummariseBatch(const std::vector<Record>& records, const std::vector<HeldNeighbours>& around);

}  // namespace linerecords
