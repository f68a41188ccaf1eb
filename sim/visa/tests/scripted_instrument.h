// A device model for the stand-in's own tests: it records what was written and answers
// from a script.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "sim_visa_control.h"

// Records every written message and, unless writeStatus is an error, queues the next scripted set
// of replies. A read with nothing pending times out timeOutsBeforeLateReply times, then returns
// lateReply once.
class ScriptedInstrument : public simvisa::Instrument {
public:
    ViStatus OnWrite(const std::string& message, std::vector<std::string>& replies) override
    {
        written.push_back(message);
        // The message is recorded even when the write then fails.
        if (writeStatus < VI_SUCCESS) return writeStatus;
        if (!repliesPerWrite.empty()) {
            for (const std::string& reply : repliesPerWrite.front()) replies.push_back(reply);
            repliesPerWrite.pop_front();
        }
        return VI_SUCCESS;
    }

    ViStatus OnReadWithNothingPending(std::string& reply) override
    {
        ++emptyReads;
        if (timeOutsBeforeLateReply > 0) {
            --timeOutsBeforeLateReply;
            return VI_ERROR_TMO;
        }
        if (lateReply.empty()) return VI_ERROR_TMO;
        reply = lateReply;
        // Clearing the late reply makes every later empty read time out.
        lateReply.clear();
        return VI_SUCCESS;
    }

    std::vector<std::string> written;
    // Each successful write uses up one entry. Once the script runs out, writes queue no replies.
    std::deque<std::vector<std::string>> repliesPerWrite;
    ViStatus writeStatus = VI_SUCCESS;
    int emptyReads = 0;
    int timeOutsBeforeLateReply = 0;
    std::string lateReply;
};
