// What the console shows of the dialog, as text for an operator or as JSON lines for
// station scripts: one object a line, each with its "event" and the texts in UTF-8.
//
//   {"event":"line","text":"Burn firmware ok!"}          a new line of the message view
//   {"event":"view","text":"A4E3171234AB"}               the view replaced by one value (Read)
//   {"event":"status","text":"PASS"}                     the status box changed
//   {"event":"message_box","text":" open USB debug fail"}
//   {"event":"control","id":1014,"name":"image","text":"fw.xuv"}   another box the station filled
//   {"event":"press","id":1016,"name":"update"}          a button pressed again (--repeat)
//   {"event":"dialog","caption":"..."} and {"event":"control_state",...}   the show command
//
// The station's texts are GBK bytes; they are converted here, for display only.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace station {

enum class OutputFormat { kText, kJsonLines };

class ConsoleOutput {
public:
    ConsoleOutput(std::FILE* out, OutputFormat format) : m_out(out), m_format(format) {}

    OutputFormat Format() const { return m_format; }

    void Line(const std::string& text);
    void View(const std::string& text);
    void Status(const std::string& text);
    void MessageBox(const std::string& text);
    void Control(int id, const char* name, const std::string& text);
    void Press(int id, const char* name);
    void Caption(const std::string& caption);
    void ControlState(int id, const char* kind, bool enabled, const std::string& text);
    // A question to the operator on a terminal; nothing in JSON lines.
    void Prompt(const char* text);

private:
    struct Field {
        const char* name;
        std::string value;  // already in JSON form
    };
    void Emit(const char* event, const std::vector<Field>& fields, const std::string& textLine);

    std::FILE* m_out;
    OutputFormat m_format;
    std::mutex m_mutex;
};

// GBK texts of the station (code page 936) in UTF-8, for display only. Always valid
// UTF-8: a byte that is no GBK text shows as U+FFFD.
std::string GbkForDisplay(const std::string& text);

}  // namespace station
