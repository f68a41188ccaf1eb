/*
 * Writes each console event as one line, either readable text or a JSON object whose fields arrive
 * as already-encoded JSON values. Methods carrying station text make it displayable with
 * GbkForDisplay first, then Emit writes and flushes the line under m_mutex, so lines from the
 * dialog thread and worker threads never interleave.
 */
#include "console_output.h"

#include "json_text.h"

namespace station {

using platform::JsonString;

namespace {

std::string Number(int value) { return std::to_string(value); }

}  // namespace

void ConsoleOutput::Emit(const char* event, const std::vector<Field>& fields, const std::string& textLine)
{
    std::string line;
    if (m_format == OutputFormat::kText) {
        line = textLine;
    } else {
        line = "{\"event\":" + JsonString(event);
        // Values are pasted unquoted, so callers pass them through JsonString or give numbers and
        // true or false; Press(5, "update") becomes {"event":"press","id":5,"name":"update"}.
        for (const Field& field : fields) line += ",\"" + std::string(field.name) + "\":" + field.value;
        line += "}";
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fprintf(m_out, "%s\n", line.c_str());
    std::fflush(m_out);
}

void ConsoleOutput::Line(const std::string& text)
{
    std::string shown = GbkForDisplay(text);
    Emit("line", {{"text", JsonString(shown)}}, shown);
}

void ConsoleOutput::View(const std::string& text)
{
    std::string shown = GbkForDisplay(text);
    Emit("view", {{"text", JsonString(shown)}}, "[view] " + shown);
}

void ConsoleOutput::Status(const std::string& text)
{
    std::string shown = GbkForDisplay(text);
    Emit("status", {{"text", JsonString(shown)}}, "[status] " + shown);
}

void ConsoleOutput::MessageBox(const std::string& text)
{
    std::string shown = GbkForDisplay(text);
    Emit("message_box", {{"text", JsonString(shown)}}, "[message box] " + shown);
}

void ConsoleOutput::Control(int id, const char* name, const std::string& text)
{
    std::string shown = GbkForDisplay(text);
    Emit("control", {{"id", Number(id)}, {"name", JsonString(name)}, {"text", JsonString(shown)}},
         "[" + std::string(name) + "] " + shown);
}

void ConsoleOutput::Press(int id, const char* name)
{
    Emit("press", {{"id", Number(id)}, {"name", JsonString(name)}}, std::string("--- ") + name + " pressed again");
}

void ConsoleOutput::Caption(const std::string& caption)
{
    std::string shown = GbkForDisplay(caption);
    Emit("dialog", {{"caption", JsonString(shown)}}, shown);
}

void ConsoleOutput::ControlState(int id, const char* kind, bool enabled, const std::string& text)
{
    std::string shown = GbkForDisplay(text);
    char textLine[64];
    // Pads kind, id and state into columns: a button 5 that is enabled gives "  button      5
    // enabled    " before the quoted text.
    std::snprintf(textLine, sizeof textLine, "  %-8s %4d  %-10s ", kind, id, enabled ? "enabled" : "disabled");
    Emit("control_state",
         {{"id", Number(id)},
          {"kind", JsonString(kind)},
          {"enabled", enabled ? "true" : "false"},
          {"text", JsonString(shown)}},
         textLine + std::string("\"") + shown + "\"");
}

void ConsoleOutput::Prompt(const char* text)
{
    // Prompts appear only in text form, keeping JSON output one object a line.
    if (m_format != OutputFormat::kText) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fprintf(m_out, "%s", text);
    std::fflush(m_out);
}

}  // namespace station
