/*
 * Turns the tool's argument words into a ToolCommand. The first word chooses a verb from a table
 * that also says whether that verb takes a file. Each later word is then either an option that
 * consumes its own values or the single file. After the loop, the file, the transport and the
 * device are checked in that order. The first problem found ends the parse with an error text, and
 * fields already filled in the command are not rolled back.
 */
#include "tool_arguments.h"

#include <cstdlib>

namespace simnvscmd {

namespace {

struct VerbRow {
    const char* text;
    Verb verb;
    // Decides whether a bare word after the verb is taken as the file or refused as unexpected.
    bool takesFile;
};

const VerbRow kVerbs[] = {
    {"burn", Verb::kBurn, true},    {"dump", Verb::kDump, true},          {"verify", Verb::kVerify, true},
    {"erase", Verb::kErase, false}, {"identify", Verb::kIdentify, false},
};

// Transports the tool knows but that no headset of this station is wired for.
const char* const kUnwiredTransports[] = {"-usb", "-lpt", "-spi"};

// A small decimal number: the tool's device ids and ports.
bool ReadNumber(const std::string& text, int& value)
{
    // At most six digits, so the value is at most 999999 and atoi cannot overflow an int. Signs,
    // spaces and empty text are refused, which is why an option word such as "-usbdbg" given where
    // a number is expected fails here.
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::atoi(text.c_str());
    return true;
}

}  // namespace

const char* LinkName(Link link) { return link == Link::kUsbDebug ? "USB debug" : "TRB"; }

bool ParseToolArguments(const std::vector<std::string>& arguments, ToolCommand& command, std::string& error)
{
    if (arguments.empty()) {
        error = "no command given; usage: nvscmd <burn|dump|verify|erase|identify> [file] [options]";
        return false;
    }
    const VerbRow* verb = nullptr;
    // There is no break, but the verb texts are distinct, so at most one row can match.
    for (const VerbRow& row : kVerbs)
        if (arguments[0] == row.text) verb = &row;
    if (!verb) {
        error = "unknown command '" + arguments[0] + "'";
        return false;
    }
    command.verb = verb->verb;
    // verbText is kept because fault names and journal entries are built from it, for example
    // "nvscmd.burn".
    command.verbText = verb->text;

    bool haveFile = false;
    bool haveDevice = false;
    bool haveLink = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "-quiet") {
            command.quiet = true;
        } else if (word == "-deviceid") {
            // Fewer than two words left after -deviceid is refused. For example, six words with
            // -deviceid at index 4 fail because 4 + 2 >= 6.
            if (i + 2 >= arguments.size() || !ReadNumber(arguments[i + 1], command.deviceId[0]) ||
                !ReadNumber(arguments[i + 2], command.deviceId[1]))
            {
                error = "-deviceid needs two numbers";
                return false;
            }
            haveDevice = true;
            i += 2;
        } else if (word == "-usbdbg" || word == "-trb") {
            // A second -usbdbg or -trb is refused even when it repeats the first one.
            if (haveLink) {
                error = "more than one transport given";
                return false;
            }
            if (i + 1 >= arguments.size() || !ReadNumber(arguments[i + 1], command.port)) {
                error = word + " needs a port number";
                return false;
            }
            command.link = word == "-usbdbg" ? Link::kUsbDebug : Link::kTrb;
            haveLink = true;
            // Any other word starting with a dash is an option. The transports the tool knows but
            // this station does not have get their own message instead of "unknown option".
            ++i;
        } else if (!word.empty() && word[0] == '-') {
            for (const char* unwired : kUnwiredTransports) {
                if (word == unwired) {
                    error = "transport " + word + " is not available on this station";
                    return false;
                }
            }
            error = "unknown option '" + word + "'";
            return false;
        } else if (verb->takesFile && !haveFile) {
            command.file = word;
            haveFile = true;
        } else {
            error = "unexpected argument '" + word + "'";
            return false;
        }
    }
    // Because the file is checked first, a burn missing both its file and its transport reports
    // the file.
    if (verb->takesFile && (!haveFile || command.file.empty())) {
        error = std::string(verb->text) + " needs a file";
        return false;
    }
    if (!haveLink) {
        error = "no transport given (-usbdbg or -trb)";
        return false;
    }
    if (!haveDevice) {
        error = "no device given (-deviceid)";
        return false;
    }
    return true;
}

}  // namespace simnvscmd
