// The numbered objects of the stand-in: resource-manager sessions, instrument sessions
// and find lists. Numbers are never reused, so a closed or made-up number always
// answers VI_ERROR_INV_OBJECT. Closing a resource manager closes everything opened
// through it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "instrument_session.h"
#include "visa.h"

namespace visa {

class SessionTable {
public:
    static SessionTable& Instance();

    ViObject OpenResourceManager();
    bool IsResourceManager(ViObject object);
    ViObject AddInstrument(ViObject resourceManager, std::shared_ptr<InstrumentSession> session);
    ViObject AddFindList(ViObject resourceManager, std::vector<std::string> matches);
    // The instrument session behind `object`, or null when it is none.
    std::shared_ptr<InstrumentSession> Instrument(ViObject object);
    // VI_SUCCESS, or VI_ERROR_INV_OBJECT when `object` is not open.
    ViStatus Close(ViObject object);
    // Objects open now, of every kind.
    size_t OpenCount();
    // The I/O time-outs of the open instrument sessions of a resource, oldest first.
    std::vector<ViUInt32> TimeoutsOf(const std::string& canonical);

private:
    enum class Kind { kResourceManager, kInstrument, kFindList };
    struct Entry {
        Kind kind;
        ViObject owner;  // the resource manager it was opened through; 0 for one
        std::shared_ptr<InstrumentSession> session;
        std::vector<std::string> matches;
    };

    ViObject Add(Entry entry);

    std::mutex m_mutex;
    ViObject m_lastNumber = 0;
    std::unordered_map<ViObject, Entry> m_entries;
};

}  // namespace visa
