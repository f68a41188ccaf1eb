#include "batch_summary.h"

#include <algorithm>
#include <numeric>

namespace linerecords {

namespace {

bool Fails(const HeldRecord& held) { return held.found && !held.passed; }

void AddToHeadset(HeadsetDelta& headset, const Record& r, const std::string& time)
{
    // The time text has a fixed width, so byte order is time order.
    if (headset.runs == 0 || std::tie(time, r.sequence) < std::tie(headset.firstAt, headset.firstSeq)) {
        headset.firstAt = time;
        headset.firstSeq = r.sequence;
        headset.firstPassed = r.passed;
    }
    ++headset.runs;
    if (r.passed) {
        headset.passed = true;
        if (!headset.passTrim) headset.passTrim = r.trim;
        else if (*headset.passTrim != r.trim) headset.trimsDiffer = true;
    } else {
        ++headset.fails;
    }
}

}  // namespace

BatchSummary SummariseBatch(const std::vector<Record>& records, const std::vector<HeldNeighbours>& around)
{
    BatchSummary summary;
    const size_t n = records.size();
    std::vector<std::string> times(n);
    for (size_t i = 0; i < n; ++i) times[i] = records[i].Time();

    for (size_t i = 0; i < n; ++i) {
        const Record& r = records[i];
        HourCount& hour = summary.hours[times[i].substr(0, 13)];
        ++hour.runs;
        hour.passes += r.passed ? 1 : 0;
        if (r.passed) {
            const std::string day = times[i].substr(0, 10);
            if (r.loadCapacitance) ++summary.trims[{day, kTrimCapacitance, *r.loadCapacitance}];
            if (r.frequencyTrim) ++summary.trims[{day, kTrimFrequency, *r.frequencyTrim}];
        }
        if (ClassifyAddress(r.address) < AddressClass::kBlank) AddToHeadset(summary.headsets[r.address], r, times[i]);
    }

    // The batch in the station's order. Two records next in that order are neighbours
    // when no held record lies between them, that is when the held record before each
    // is the same one.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::tie(times[a], records[a].sequence, records[a].name) <
               std::tie(times[b], records[b].sequence, records[b].name);
    });
    auto adjacent = [&](size_t p) { return around[order[p - 1]].before == around[order[p]].before; };
    summary.failBefore.assign(n, 0);
    summary.failAfter.assign(n, 0);
    for (size_t p = 0; p < n; ++p) {
        const size_t i = order[p];
        if (records[i].passed) continue;
        const bool beforeFails = p > 0 && adjacent(p) ? !records[order[p - 1]].passed : Fails(around[i].before);
        const bool afterFails = p + 1 < n && adjacent(p + 1) ? !records[order[p + 1]].passed : Fails(around[i].after);
        summary.failBefore[i] = beforeFails ? 1 : 0;
        summary.failAfter[i] = afterFails ? 1 : 0;
    }

    // Each stretch of new records stands between two held records that were neighbours
    // until now; their flags towards each other become flags towards the stretch's ends.
    for (size_t start = 0; start < n;) {
        size_t end = start;
        while (end + 1 < n && adjacent(end + 1)) ++end;
        const HeldRecord& before = around[order[start]].before;
        const HeldRecord& after = around[order[end]].after;
        const bool firstFails = !records[order[start]].passed;
        const bool lastFails = !records[order[end]].passed;
        if (Fails(before) && Fails(after) != firstFails)
            summary.heldFailAfter.push_back({before.folder, before.name, firstFails ? 1 : 0});
        if (Fails(after) && Fails(before) != lastFails)
            summary.heldFailBefore.push_back({after.folder, after.name, lastFails ? 1 : 0});
        start = end + 1;
    }
    return summary;
}

}  // namespace linerecords
