// A device model for the stand-in's own tests: it records what was written and answers
// from a script.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "sim_visa_control.h"

// A test device that keeps every message written to it, answers writes from a queue of scripted
// replies and answers reads that find nothing pending from a delayed reply.
class ScriptedInstrument : public siminstrument::Instrument {
public:
    using IoResult = siminstrument::IoResult;

    IoResult OnWrite(const std::string& message, std::vector<std::string>& replies) override
    {
        // Recorded before the status check, so a write made to fail still shows in `written`.
        written.push_back(message);
        if (writeStatus != IoResult::kDone) return writeStatus;
        // Each write takes one queued entry, which may hold zero or several replies; once the
        // queue is empty, writes get no reply.
        if (!repliesPerWrite.empty()) {
            for (const std::string& reply : repliesPerWrite.front()) replies.push_back(reply);
            repliesPerWrite.pop_front();
        }
        return IoResult::kDone;
    }

    // The first timeOutsBeforeLateReply calls time out, and the next one delivers lateReply once
    // and clears it. With a count of 2, calls 1 and 2 time out, call 3 answers and call 4 times
    // out again.
    IoResult OnReadWithNothingPending(std::string& reply) override
    {
        ++emptyReads;
        if (timeOutsBeforeLateReply > 0) {
            --timeOutsBeforeLateReply;
            return IoResult::kTimedOut;
        }
        if (lateReply.empty()) return IoResult::kTimedOut;
        reply = lateReply;
        lateReply.clear();
        return IoResult::kDone;
    }

    std::vector<std::string> written;
    std::deque<std::vector<std::string>> repliesPerWrite;
    IoResult writeStatus = IoResult::kDone;
    int emptyReads = 0;
    int timeOutsBeforeLateReply = 0;
    std::string lateReply;
};
