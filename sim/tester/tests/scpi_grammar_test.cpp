/*
 * Checks the SCPI grammar layer on its own, with no tester model: HeaderMatches compares a header
 * with a command pattern, SplitProgramMessage cuts a program message into commands with header,
 * query flag and arguments, and ReadNumber parses a number with an optional unit. Each table row
 * runs under SCOPED_TRACE, so a failure names its own input. The tests share no state and may run
 * in any order.
 */
#include <gtest/gtest.h>

#include "scpi_grammar.h"

namespace {

using simtester::HeaderMatches;

// In a pattern, uppercase letters are the short form and the whole word is the long form. A header
// must use one or the other, in any letter case. A bracketed node may be left out. A trailing '?'
// in the pattern is not part of the header being matched.
TEST(ScpiGrammar, HeadersMatchShortAndLongForms)
{
    struct Case {
        const char* pattern;
        const char* header;
        bool matches;
    };
    // "SYSTE" is longer than the short form but shorter than the long form, so it fails. An extra
    // node (":ALL") or a missing one fails. An empty node ("SYST::LANG") fails. All-uppercase
    // names such as BANDCAL_TEMP or *RST match only in full.
    const Case cases[] = {
        {"SYSTem:ERRor[:NEXT]?", "SYST:ERR", true},
        {"SYSTem:ERRor[:NEXT]?", "system:error:next", true},
        {"SYSTem:ERRor[:NEXT]?", "SYST:ERR:NEXT", true},
        {"SYSTem:ERRor[:NEXT]?", "SYSTE:ERR", false},
        {"SYSTem:ERRor[:NEXT]?", "SYST:ERR:ALL", false},
        {"SYSTem:ERRor[:NEXT]?", "SYST", false},
        {"[CALCulate]:EXTLoss:TABLe:SWITch", "EXTL:TABL:SWIT", true},
        {"[CALCulate]:EXTLoss:TABLe:SWITch", "CALC:EXTL:TABL:SWIT", true},
        {"CONFigure:SRWireless:WLN:SMASk:ULIMit", "CONFigure:SRWireless:WLN:SMASk:ULIMit", true},
        {"CONFigure:SRWireless:WLN:SMASk:ULIMit", "CONF:SRW:WLN:SMAS:ULIM", true},
        {"SYSTem:RF:PORT", "SYSTem:RF:PORT", true},
        {"*RST", "*rst", true},
        {"*RST", "*RS", false},
        {"BANDCAL_TEMP", "BANDCAL_TEMP", true},
        {"SYSTem:LANGuage", "SYST::LANG", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.header);
        EXPECT_EQ(HeaderMatches(c.pattern, c.header), c.matches);
    }
}

TEST(ScpiGrammar, ProgramMessageSplitsIntoCommandsAndParameters)
{
    // ';' separates commands. A trailing '?' sets query and is removed from the header.
    auto commands = simtester::SplitProgramMessage("INST:SEL SRW;*OPC?");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].header, "INST:SEL");
    EXPECT_FALSE(commands[0].query);
    ASSERT_EQ(commands[0].args.size(), 1u);
    EXPECT_EQ(commands[0].args[0], "SRW");
    EXPECT_EQ(commands[1].header, "*OPC");
    EXPECT_TRUE(commands[1].query);

    // The space after a comma does not become part of the next argument.
    commands = simtester::SplitProgramMessage("FETC:SRW:SUMM:CW:FREQ? 1, 1");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(commands[0].query);
    EXPECT_EQ(commands[0].args, (std::vector<std::string>{"1", "1"}));

    // A leading ':' is dropped from the header. Inside single quotes, ';' and ',' split nothing,
    // and the quotes stay in the argument.
    commands = simtester::SplitProgramMessage(":SOUR:GPRF:GEN:SEQ:WAV:PATT:SEL 1,2,'a;b,c',1");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].header, "SOUR:GPRF:GEN:SEQ:WAV:PATT:SEL");
    EXPECT_EQ(commands[0].args, (std::vector<std::string>{"1", "2", "'a;b,c'", "1"}));

    // Several spaces between header and parameter still give one argument.
    commands = simtester::SplitProgramMessage("SYSTem:RF:PORT  NONFIXED");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].args, (std::vector<std::string>{"NONFIXED"}));

    // A trailing space with nothing after it gives no arguments, not one empty argument.
    commands = simtester::SplitProgramMessage("CONF:SRW:BT:MODE ");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(commands[0].args.empty());
}

TEST(ScpiGrammar, NumbersWithUnits)
{
    struct Case {
        const char* text;
        bool valid;
        double value;
    };
    // A unit scales the number: MHZ ×1e6, GHZ ×1e9, HZ and DBM ×1, in any letter case ("MHz").
    // nan, inf, hex, an unknown suffix and empty text are rejected.
    const Case cases[] = {
        {"2402.000000MHZ", true, 2402e6},
        {"2402.000000MHz", true, 2402e6},
        {"200000000HZ", true, 2e8},
        {"-120.0DBM", true, -120},
        {"-1E-05", true, -1e-5},
        {"5GHZ", true, 5e9},
        {"1.50", true, 1.5},
        {"nan", false, 0},
        {"inf", false, 0},
        {"0x10", false, 0},
        {"12XYZ", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The value is compared only for valid rows, so what ReadNumber leaves in it after a
        // failure is not checked.
        double value = -1;
        EXPECT_EQ(simtester::ReadNumber(c.text, value), c.valid);
        if (c.valid) {
            EXPECT_DOUBLE_EQ(value, c.value);
        }
    }
}

}  // namespace
