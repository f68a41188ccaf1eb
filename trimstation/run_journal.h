// The journal of a run that changes a headset's trim. Before the first change of the
// trim the station writes, durably, into the records folder what it needs to undo the
// run: the headset's address, the trim it had and the store that holds it, the run's id
// and the time. The run's record replaces the journal at the end. A journal still there
// when a station starts belongs to a run that did not end (a killed station, a power
// loss): the station reports it, and when that headset is next connected it finishes
// the calibration from the trim the headset had before that run, or puts that trim back.
//
// One journal per headset address: trim-journal-ADDRESS.json, one JSON object:
//   {"kind":"trim-journal","run":"RF-3-20261217-221500-4711-bay1","address":"A4E3171234AB",
//    "station":"RF-3","headset":"bay1","rf_port":1,"trim_before":-3,
//    "store":"persistent store key 502","time":"2026-12-17T22:15:00"}
#pragma once

#include <string>
#include <vector>

#include "calibration.h"
#include "platform.h"

namespace trimstation {

struct JournalEntry {
    std::string path;  // the journal's file
    std::string run;
    std::string address;
    std::string station;
    std::string headset;
    int rfPort = 0;
    int trimBefore = 0;
    std::string store;
    std::string time;
};

// The text of a journal, and back; false with the reason when the text is not one.
std::string JournalText(const JournalEntry& entry);
bool ParseJournal(const std::string& text, JournalEntry& entry, std::string& why);

// The journals in `folder`, oldest name first; `unreadable` gets a line for each file
// named as a journal that cannot be read as one.
std::vector<JournalEntry> FindJournals(const std::string& folder, std::vector<std::string>& unreadable);

// A run's id: the station, the time, the process and the headset.
std::string RunId(const std::string& station, const platform::LocalTime& time, const std::string& headset);
// The journal's entry of a new run, before the headset answered.
JournalEntry NewJournalEntry(const std::string& station, const std::string& headset, int rfPort,
                             const platform::LocalTime& time);

// The journal of the station's runs in one records folder, for the calibration.
class FolderJournal : public RunJournal {
public:
    // `entry` carries what the run knows before the headset answers: run, station,
    // headset, port and time.
    FolderJournal(std::string folder, JournalEntry entry);

    bool Begin(const std::string& address, int trimBefore, const std::string& store, std::string& why) override;
    bool Unfinished(const std::string& address, UnfinishedRun& run) override;

    // Removes the journal once the run's record is written; true when there is none.
    bool End(std::string& why);
    // The journal this run wrote or took over; empty before Begin.
    const std::string& Path() const { return m_path; }

private:
    std::string PathFor(const std::string& address) const;

    std::string m_folder;
    JournalEntry m_entry;
    std::string m_path;
};

}  // namespace trimstation
