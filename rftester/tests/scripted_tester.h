// A scripted stand-in for the MT8870A, served through the VISA stand-in: it records
// every command Heron writes and answers queries from a script. Faults are scripted
// per command: a failing write, a reply that comes only after some read time-outs, a
// read error.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sim_visa_control.h"

using siminstrument::IoResult;

class ScriptedTester : public siminstrument::Instrument {
public:
    // Replies to `query`, one per time it is asked, each with the line terminator
    // added; the last one repeats.
    void Answer(const std::string& query, std::vector<std::string> replies)
    {
        for (std::string& reply : replies) reply += '\n';
        AnswerRaw(query, std::move(replies));
    }
    void Answer(const std::string& query, const std::string& reply) { Answer(query, std::vector<std::string>{reply}); }
    // Replies sent exactly as given.
    void AnswerRaw(const std::string& query, std::vector<std::string> replies)
    {
        m_answers[query] = std::deque<std::string>(replies.begin(), replies.end());
    }
    void Silence(const std::string& query) { m_answers.erase(query); }

    // The `occurrence`-th write of `command` (1 = the next one) fails with `status`.
    void FailWriteOf(const std::string& command, int occurrence = 1, IoResult status = IoResult::kConnectionLost)
    {
        m_failingWrites[command] = {occurrence, status};
    }
    // The next reply to `query` is late: that many reads time out before it arrives.
    void DelayReplyOf(const std::string& query, int timeOuts) { m_delays[query] = timeOuts; }
    // Reading the reply to the `occurrence`-th `query` fails with `status`.
    void FailReadOf(const std::string& query, int occurrence = 1, IoResult status = IoResult::kDeviceError)
    {
        m_failingReads[query] = {occurrence, status};
    }

    // Every command written, without its line feed.
    const std::vector<std::string>& Commands() const { return m_commands; }
    // Every write exactly as it arrived.
    const std::vector<std::string>& RawWrites() const { return m_raw; }
    void ClearLog()
    {
        m_commands.clear();
        m_raw.clear();
    }
    int EmptyReads() const { return m_emptyReads; }

    IoResult OnWrite(const std::string& message, std::vector<std::string>& replies) override
    {
        m_raw.push_back(message);
        std::string command = message;
        if (!command.empty() && command.back() == '\n') command.pop_back();
        m_commands.push_back(command);

        auto failing = m_failingWrites.find(command);
        if (failing != m_failingWrites.end() && --failing->second.first == 0) {
            const IoResult status = failing->second.second;
            m_failingWrites.erase(failing);
            return status;
        }
        auto readFailure = m_failingReads.find(command);
        if (readFailure != m_failingReads.end() && --readFailure->second.first == 0) {
            m_pendingReadError = readFailure->second.second;
            m_failingReads.erase(readFailure);
            return IoResult::kDone;
        }
        auto answer = m_answers.find(command);
        if (answer == m_answers.end() || answer->second.empty()) return IoResult::kDone;
        std::string reply = answer->second.front();
        if (answer->second.size() > 1) answer->second.pop_front();
        auto delay = m_delays.find(command);
        if (delay != m_delays.end()) {
            m_lateReply = reply;
            m_timeOutsBeforeLateReply = delay->second;
            m_hasLateReply = true;
            m_delays.erase(delay);
            return IoResult::kDone;
        }
        replies.push_back(reply);
        return IoResult::kDone;
    }

    IoResult OnReadWithNothingPending(std::string& reply) override
    {
        ++m_emptyReads;
        if (m_pendingReadError != IoResult::kDone) {
            const IoResult status = m_pendingReadError;
            m_pendingReadError = IoResult::kDone;
            return status;
        }
        if (!m_hasLateReply) return IoResult::kTimedOut;
        if (m_timeOutsBeforeLateReply > 0) {
            --m_timeOutsBeforeLateReply;
            return IoResult::kTimedOut;
        }
        m_hasLateReply = false;
        reply = m_lateReply;
        return IoResult::kDone;
    }

private:
    std::map<std::string, std::deque<std::string>> m_answers;
    std::map<std::string, std::pair<int, IoResult>> m_failingWrites;
    std::map<std::string, int> m_delays;
    std::map<std::string, std::pair<int, IoResult>> m_failingReads;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_raw;
    std::string m_lateReply;
    bool m_hasLateReply = false;
    int m_timeOutsBeforeLateReply = 0;
    IoResult m_pendingReadError = IoResult::kDone;
    int m_emptyReads = 0;
};
