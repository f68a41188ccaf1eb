// Talks to one instance of the tester model the way a carrier of its bytes does: whole
// messages in, whole replies out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim_tester.h"

class TesterClient {
public:
    TesterClient(simtester::Mt8870aModel& tester, unsigned instance) : m_instrument(tester.Instance(instance)) {}

    // Sends one command line; the reply without its line feed, or "<none>" when there is
    // none.
    std::string Send(const std::string& line)
    {
        std::vector<std::string> replies;
        lastStatus = m_instrument->OnWrite(line + "\n", replies);
        if (replies.empty()) return "<none>";
        EXPECT_EQ(replies.size(), 1u) << line;
        std::string reply = replies.front();
        EXPECT_FALSE(reply.empty());
        if (!reply.empty() && reply.back() == '\n') reply.pop_back();
        return reply;
    }

    // Fields of a comma-separated reply.
    std::vector<std::string> Fields(const std::string& line)
    {
        std::vector<std::string> fields;
        std::string reply = Send(line);
        size_t start = 0;
        for (;;) {
            size_t comma = reply.find(',', start);
            fields.push_back(reply.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) return fields;
            start = comma + 1;
        }
    }

    std::string NextError() { return Send("SYST:ERR?"); }

    std::shared_ptr<siminstrument::Instrument> instrument() { return m_instrument; }
    siminstrument::IoResult lastStatus = siminstrument::IoResult::kDone;

private:
    std::shared_ptr<siminstrument::Instrument> m_instrument;
};
