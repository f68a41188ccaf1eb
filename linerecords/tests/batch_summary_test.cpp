// The batch summary without a database: what a batch adds to the count tables and the
// headsets, and the FAIL flags it sets on its records and on the held records beside it.
#include "batch_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace linerecords {
namespace {

// Builds a record on 2026-03-01 at 08:00 plus `minute` minutes, so 70 gives 09:10. A trim such as
// "26;-3" is split at ';' into load capacitance 26 and frequency trim -3. An empty trim leaves
// both unset.
Record MakeRecord(const std::string& address, int minute, bool passed, const std::string& trim = "")
{
    Record r;
    r.address = address;
    r.passed = passed;
    r.year = 2026;
    r.month = 3;
    r.day = 1;
    r.hour = 8 + minute / 60;
    r.minute = minute % 60;
    r.folder = "2026-3-1";
    // The name joins the address with the date and time, so it is unique per address and minute.
    // ExpectFlagsOfTheWhole keys its flags by this name.
    r.name = address + "2026-3-1-" + std::to_string(r.hour) + "-" + std::to_string(r.minute) + "-0.txt";
    r.trim = trim;
    if (!trim.empty()) {
        r.loadCapacitance = std::stoi(trim.substr(0, trim.find(';')));
        r.frequencyTrim = std::stoi(trim.substr(trim.find(';') + 1));
    }
    return r;
}

// This is the order that HoldInOrder sorts by and Around compares with: time first, then sequence,
// then name.
std::string Key(const Record& r) { return r.Time() + " " + std::to_string(r.sequence) + " " + r.name; }

// Held records with the flags the database keeps for them: a FAIL next to a FAIL.
struct Held {
    Record record;
    int failBefore = 0, failAfter = 0;
};

std::vector<Held> HoldInOrder(std::vector<Record> records)
{
    // Sorting a copy leaves the caller's record order alone.
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return Key(a) < Key(b); });
    std::vector<Held> held;
    for (size_t i = 0; i < records.size(); ++i) {
        Held h{records[i]};
        const bool fails = !records[i].passed;
        // A FAIL gets failBefore only when the record just before it also failed, and failAfter
        // only when the record just after did. For F F P the flags are (0,1), (1,0), (0,0). This
        // is the reference the summary's flags are checked against.
        h.failBefore = fails && i > 0 && !records[i - 1].passed;
        h.failAfter = fails && i + 1 < records.size() && !records[i + 1].passed;
        held.push_back(h);
    }
    return held;
}

// What the database's lookup finds around each new record among the held ones.
std::vector<HeldNeighbours> Around(const std::vector<Held>& held, const std::vector<Record>& batch)
{
    // Starts with nothing found around each batch record. With no held records both sides stay not
    // found.
    std::vector<HeldNeighbours> around(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        for (const Held& h : held) {
            HeldRecord found{true, h.record.passed, h.record.folder, h.record.name};
            // Because `held` is in key order, later matches overwrite `before`, which ends as the
            // last held record below. `after` keeps the first held record at or above.
            if (Key(h.record) < Key(batch[i])) around[i].before = found;
            else if (!around[i].after.found) around[i].after = found;
        }
    }
    return around;
}

// Applies the summary's flags and checks every record's flags against the same worked
// out from all records in one go.
void ExpectFlagsOfTheWhole(const std::vector<Held>& heldBefore, const std::vector<Record>& batch,
                           const BatchSummary& summary)
{
    std::map<std::string, std::pair<int, int>> flags;  // name -> before, after
    for (const Held& h : heldBefore) flags[h.record.name] = {h.failBefore, h.failAfter};
    // flags.at throws if the summary names a record that was not held. That fails the test instead
    // of quietly adding an entry.
    for (const FlagChange& change : summary.heldFailAfter) flags.at(change.name).second = change.value;
    for (const FlagChange& change : summary.heldFailBefore) flags.at(change.name).first = change.value;
    // The sizes are checked before failBefore is indexed by batch position; failAfter is indexed
    // the same way.
    ASSERT_EQ(batch.size(), summary.failBefore.size());
    // Batch records take their flags straight from the summary, by their index in the batch.
    for (size_t i = 0; i < batch.size(); ++i) flags[batch[i].name] = {summary.failBefore[i], summary.failAfter[i]};
    std::vector<Record> all;
    for (const Held& h : heldBefore) all.push_back(h.record);
    all.insert(all.end(), batch.begin(), batch.end());
    // The expected flags come from every held and batch record sorted together, as if they had all
    // arrived in one go.
    for (const Held& expected : HoldInOrder(all)) {
        SCOPED_TRACE(expected.record.name);
        EXPECT_EQ(expected.failBefore, flags.at(expected.record.name).first);
        EXPECT_EQ(expected.failAfter, flags.at(expected.record.name).second);
    }
}

TEST(BatchSummary, CountsHeadsetsAndFlagsOfTheCases)
{
    const std::string a = "6B2D90000012", b = "6B2D90000013";
    const struct Case {
        const char* what;
        std::vector<Record> held, batch;
        std::map<std::string, HourCount> hours;
        std::map<std::string, HeadsetDelta> headsets;  // runs, fails, first run, PASS trim, trims differ, passed
    } cases[] = {
        {"an empty batch", {MakeRecord(a, 1, false), MakeRecord(b, 2, false)}, {}, {}, {}},
        {"a retest: FAIL then PASS of one headset",
         {},
         {MakeRecord(a, 1, false, "26;-3"), MakeRecord(a, 2, true, "26;-4")},
         {{"2026-03-01 08", {2, 1}}},
         {{a, {2, 1, "2026-03-01 08:01:00", 1, false, std::string("26;-4"), false, true}}}},
        {"a FAIL streak across the batch's boundary: the held FAIL before it and the one after",
         {MakeRecord(a, 1, true), MakeRecord(a, 2, false), MakeRecord(b, 9, false)},
         {MakeRecord(b, 3, false), MakeRecord(b, 4, false), MakeRecord(b, 5, true)},
         {{"2026-03-01 08", {3, 1}}},
         {{b, {3, 2, "2026-03-01 08:03:00", 1, false, std::string(""), false, true}}}},
        {"a PASS between two held FAILs breaks their streak",
         {MakeRecord(a, 1, false), MakeRecord(b, 3, false)},
         {MakeRecord(b, 2, true)},
         {{"2026-03-01 08", {1, 1}}},
         {{b, {1, 0, "2026-03-01 08:02:00", 1, true, std::string(""), false, true}}}},
        {"a duplicate address: two PASSes with their trims, the later one first in the batch",
         {},
         {MakeRecord(a, 70, true, "26;-3"), MakeRecord(a, 5, true, "25;-3"), MakeRecord(b, 6, false)},
         {{"2026-03-01 08", {2, 1}}, {"2026-03-01 09", {1, 1}}},
         {{a, {2, 0, "2026-03-01 08:05:00", 1, true, std::string("26;-3"), true, true}},
          {b, {1, 1, "2026-03-01 08:06:00", 1, false, std::nullopt, false, false}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Held> held = HoldInOrder(c.held);
        // The summary sees only the batch and the neighbours the database's lookup would find,
        // never the whole day.
        const BatchSummary summary = SummariseBatch(c.batch, Around(held, c.batch));
        ExpectFlagsOfTheWhole(held, c.batch, summary);
        // Hours are keyed "YYYY-MM-DD HH". The duplicate case has two keys because the record at
        // minute 70 falls at 09.
        ASSERT_EQ(c.hours.size(), summary.hours.size());
        for (const auto& [hour, count] : c.hours) {
            SCOPED_TRACE(hour);
            ASSERT_EQ(1u, summary.hours.count(hour));
            EXPECT_EQ(count.runs, summary.hours.at(hour).runs);
            EXPECT_EQ(count.passes, summary.hours.at(hour).passes);
        }
        ASSERT_EQ(c.headsets.size(), summary.headsets.size());
        // In the duplicate case the 09:10 PASS comes first in the batch, yet firstAt is 08:05 and
        // passTrim is the later PASS's "26;-3". So the summary goes by time, not by batch order.
        for (const auto& [address, want] : c.headsets) {
            SCOPED_TRACE(address);
            ASSERT_EQ(1u, summary.headsets.count(address));
            const HeadsetDelta& got = summary.headsets.at(address);
            EXPECT_EQ(want.runs, got.runs);
            EXPECT_EQ(want.fails, got.fails);
            EXPECT_EQ(want.firstAt, got.firstAt);
            EXPECT_EQ(want.firstPassed, got.firstPassed);
            EXPECT_EQ(want.passTrim, got.passTrim);
            EXPECT_EQ(want.trimsDiffer, got.trimsDiffer);
            EXPECT_EQ(want.passed, got.passed);
        }
    }
}

TEST(BatchSummary, PassTrimsAreCountedPerDayAndBlankAddressesHaveNoHeadset)
{
    // Three records carry trims, one has a blank address, and one PASS has no trim.
    const std::vector<Record> batch = {MakeRecord("6B2D90000012", 1, true, "26;-3"),
                                       MakeRecord("6B2D90000002", 2, true, "26;-4"),
                                       MakeRecord("6B2D90000003", 3, false, "27;-4"), MakeRecord("", 4, true),
                                       MakeRecord("6B2D90000001", 5, true)};
    // One empty neighbour entry per record stands for a station with nothing held yet.
    const BatchSummary summary = SummariseBatch(batch, std::vector<HeldNeighbours>(batch.size()));
    // Only PASS trims are counted: capacitance 26 twice, frequency -3 and -4 once each. The FAIL's
    // "27;-4" adds nothing.
    const std::map<TrimCountKey, long long> expected = {{{"2026-03-01", kTrimCapacitance, 26}, 2},
                                                        {{"2026-03-01", kTrimFrequency, -3}, 1},
                                                        {{"2026-03-01", kTrimFrequency, -4}, 1}};
    EXPECT_EQ(expected, summary.trims);
    // Of the five records, only the three with an address and a trim get a headset entry.
    EXPECT_EQ(3u, summary.headsets.size());
    EXPECT_EQ(0u, summary.headsets.count(""));
    EXPECT_EQ(0u, summary.headsets.count("6B2D90000001"));
    // Every record, including the blank address, counts as a run of the hour.
    EXPECT_EQ(5, summary.hours.at("2026-03-01 08").runs);
}

// Every way of splitting one station's day between records held and a batch, in any
// order: the flags end as if all records had come at once.
TEST(BatchSummary, FlagsEndAsIfAllRecordsCameAtOnceForEverySplit)
{
    // Eleven outcomes. Addresses cycle by i % 10, so records 0 and 10 share an address at
    // different minutes.
    const std::string outcomes = "FFPFFFPPFPF";
    std::vector<Record> day;
    for (size_t i = 0; i < outcomes.size(); ++i)
        day.push_back(MakeRecord("6B2D9000001" + std::to_string(i % 10), static_cast<int>(i), outcomes[i] == 'P'));
    // This tries all 2^11 = 2048 splits; bit i of `split` sends record i to the batch.
    for (unsigned split = 0; split < (1u << day.size()); ++split) {
        std::vector<Record> held, batch;
        for (size_t i = 0; i < day.size(); ++i) (split >> i & 1 ? batch : held).push_back(day[i]);
        // When record 0 is in the batch the batch is reversed, so a summary that relied on batch
        // order would fail some splits.
        if (split & 1) std::reverse(batch.begin(), batch.end());
        SCOPED_TRACE("split " + std::to_string(split));
        const std::vector<Held> heldInOrder = HoldInOrder(held);
        ExpectFlagsOfTheWhole(heldInOrder, batch, SummariseBatch(batch, Around(heldInOrder, batch)));
        // Stops at the first failing split so that one fault does not report up to 2048 times.
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace linerecords
