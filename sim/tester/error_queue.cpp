/*
 * Keeps a station's SCPI error queue as preformatted code,"text" strings. Push records an error
 * and sets its standard event status bit. PushReport adds an entry without touching the status
 * register and skips a repeat of the newest entry. Both go through Append, which caps the queue.
 * Pop hands out entries oldest first, PopAll drains them as one comma-joined reply, and an empty
 * queue answers 0,"No error".
 */
#include <cstdio>

#include "tester_state.h"

namespace simtester {
namespace {

// Standard event status register bits raised by each class of error.
constexpr unsigned kEsrQueryError = 0x04;
constexpr unsigned kEsrDeviceError = 0x08;
constexpr unsigned kEsrExecutionError = 0x10;
constexpr unsigned kEsrCommandError = 0x20;

unsigned EsrBitFor(int code)
{
    // Classes go by hundreds: -224 falls in -200..-299 and sets the execution error bit 0x10,
    // while codes outside -100..-499 count as device errors.
    if (code <= -100 && code > -200) return kEsrCommandError;
    if (code <= -200 && code > -300) return kEsrExecutionError;
    if (code <= -300 && code > -400) return kEsrDeviceError;
    if (code <= -400 && code > -500) return kEsrQueryError;
    return kEsrDeviceError;
}

}  // namespace

std::string ErrorQueue::Entry(int code, const char* text)
{
    char entry[160];
    std::snprintf(entry, sizeof entry, "%d,\"%s\"", code, text);
    return entry;
}

void ErrorQueue::PushReport(int code, const char* text)
{
    std::string entry = Entry(code, text);
    if (!m_entries.empty() && m_entries.back() == entry) return;
    Append(std::move(entry));
}

void ErrorQueue::Push(int code, const char* text)
{
    m_eventStatus |= EsrBitFor(code);
    Append(Entry(code, text));
}

void ErrorQueue::Append(std::string entry)
{
    // A full queue keeps its oldest errors and ends with the overflow report.
    if (m_entries.size() >= kCapacity) {
        // Once the queue is full, every later error is dropped and the newest slot holds the
        // overflow report.
        m_entries.back() = "-350,\"Queue overflow\"";
        return;
    }
    m_entries.push_back(std::move(entry));
}

std::string ErrorQueue::Pop()
{
    if (m_entries.empty()) return "0,\"No error\"";
    std::string entry = m_entries.front();
    m_entries.pop_front();
    return entry;
}

std::string ErrorQueue::PopAll()
{
    if (m_entries.empty()) return "0,\"No error\"";
    std::string all;
    for (const std::string& entry : m_entries) {
        if (!all.empty()) all += ',';
        all += entry;
    }
    m_entries.clear();
    return all;
}

}  // namespace simtester
