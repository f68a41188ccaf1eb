// The parts of SCPI syntax the tester model needs: program messages split into
// commands, headers matched against patterns with short and long forms, parameters and
// numbers with units.
#pragma once

#include <string>
#include <vector>

namespace simtester {

struct ParsedCommand {
    std::string header;  // without the '?' of a query and without a leading ':'
    bool query = false;
    std::vector<std::string> args;  // split at commas outside quotes, trimmed
};

// One program message ("INST:SEL SRW;*OPC?") into its commands. Semicolons and commas
// inside quotes belong to the text.
std::vector<ParsedCommand> SplitProgramMessage(const std::string& message);

// Whether `header` fits `pattern`: nodes separated by ':', each node either its short
// form (the capitals of the pattern's node) or its long form, letters without regard to
// case; a node in brackets ("[:NEXT]") may be left out. Common commands ("*RST") match
// exactly. The pattern's trailing '?' is not part of the match.
bool HeaderMatches(const std::string& pattern, const std::string& header);

// A quoted text ('name' or "name") without its quotes; false when not quoted.
bool Unquote(const std::string& arg, std::string& text);

// A number with an optional unit suffix (HZ, KHZ, MHZ, GHZ, DBM, DB, S, MS, US) scaled
// to the base unit; false when the text is no number or has an unknown suffix.
bool ReadNumber(const std::string& arg, double& value);
// A whole number without unit.
bool ReadInteger(const std::string& arg, long& value);

std::string Upper(std::string text);

}  // namespace simtester
