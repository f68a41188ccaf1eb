// The RF stand-ins' readers: the simulated tester's SCPI messages (through a whole
// tester, as Heron's writes reach it), its fault switches, and the VISA stand-in's
// resource strings and search expressions. The first input byte chooses the reader.
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "find_expression.h"
#include "resource_name.h"
#include "scpi_grammar.h"
#include "sim_tester.h"
#include "fuzz_input.h"

namespace {

// Every write reaches one tester instance; each query line gets one reply line.
void TesterMessages(fuzz::FuzzInput& input)
{
    simtester::Mt8870aModel tester;
    auto instrument = tester.Instance(input.Byte() % simtester::Mt8870aModel::kInstances);
    for (const std::string& message : input.Texts()) {
        std::vector<std::string> replies;
        if (instrument->OnWrite(message, replies) != siminstrument::IoResult::kDone) break;
        for (const std::string& reply : replies) {
            FUZZ_CHECK(!reply.empty() && reply.back() == '\n');
            FUZZ_CHECK(reply.find('\n') == reply.size() - 1);
        }
    }
}

// The grammar pieces on their own, with the checks a command handler relies on.
void GrammarPieces(fuzz::FuzzInput& input)
{
    // Patterns come from the tester's own command table, never from outside.
    static const char* const kPatterns[] = {"*IDN?", "SYSTem:USER:LOCK?", "[:SENSe]:FREQuency[:CENTer]",
                                            "INSTrument:SELect", "FETCh:SRW:SUMMary:BT:POWer?"};
    const std::string message = input.Rest();
    for (const simtester::ParsedCommand& command : simtester::SplitProgramMessage(message)) {
        for (const char* pattern : kPatterns) simtester::HeaderMatches(pattern, command.header);
        for (const std::string& arg : command.args) {
            double value = 0;
            if (simtester::ReadNumber(arg, value)) FUZZ_CHECK(!std::isnan(value));
            long whole = 0;
            simtester::ReadInteger(arg, whole);
            std::string text;
            if (simtester::Unquote(arg, text)) FUZZ_CHECK(text.size() + 2 == arg.size());
        }
    }
}

void FaultSwitches(fuzz::FuzzInput& input)
{
    simtester::FaultSettings faults;
    simtester::ParseFaultSettings(input.Rest(), faults);
}

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A canonical resource string reads back as itself and names the same instrument.
void ResourceStrings(fuzz::FuzzInput& input)
{
    visa::ResourceName name;
    if (!visa::ParseResourceName(input.Rest(), name)) return;
    visa::ResourceName again;
    FUZZ_CHECK(visa::ParseResourceName(name.canonical, again));
    FUZZ_CHECK(again.canonical == name.canonical);
    FUZZ_CHECK(again.instrumentKey == name.instrumentKey);
}

// An expression without special characters matches just its own text, letters in any case.
void SearchExpressions(fuzz::FuzzInput& input)
{
    const std::string expression = input.Text();
    const std::string resource = input.Rest();
    const bool valid = visa::FindExpressionValid(expression);
    const bool matches = visa::FindExpressionMatches(expression, resource);
    FUZZ_CHECK(valid || !matches);
    if (valid && expression.find_first_of("?*+|()[]\\{}&") == std::string::npos)
        FUZZ_CHECK(matches == (Lower(expression) == Lower(resource)));
}

const fuzz::Reader kReaders[] = {TesterMessages, GrammarPieces, FaultSwitches, ResourceStrings, SearchExpressions};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::RunChosenReader(data, size, kReaders);
    return 0;
}
