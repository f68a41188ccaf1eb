// The instrument link: resource strings, opening with the search fallback, the line
// protocol, the read retries and limits, and closing after I/O failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "heron_fixture.h"
#include "heron_status.h"
#include "visa_link.h"

using namespace herontest;

namespace {

struct ResourceCase {
    const char* address;
    int port;
    bool shared;
    const char* resource;
};

// The addresses here without a dot become GPIB resources built from their leading digits, so "7x"
// gives 7 and "abc" gives 0, and port and shared make no difference. Those with a dot become TCPIP
// resources whose inst number is port minus one only when shared: port 3 shared gives inst2, while
// port 3 unshared or port 1 gives inst0.
TEST(VisaLinkResource, FollowsTheAddressForm)
{
    const ResourceCase cases[] = {
        {"14", 1, false, "GPIB0::14::0::INSTR"},
        {"14", 3, true, "GPIB0::14::0::INSTR"},
        {"7x", 1, false, "GPIB0::7::0::INSTR"},
        {"abc", 1, false, "GPIB0::0::0::INSTR"},
        {"192.168.1.5", 3, true, "TCPIP0::192.168.1.5::inst2::INSTR"},
        {"192.168.1.5", 3, false, "TCPIP0::192.168.1.5::inst0::INSTR"},
        {"192.168.1.5", 1, true, "TCPIP0::192.168.1.5::inst0::INSTR"},
        {"192.168.1.5", 4, true, "TCPIP0::192.168.1.5::inst3::INSTR"},
        {"tester.local", 2, true, "TCPIP0::tester.local::inst1::INSTR"},
    };
    for (const ResourceCase& c : cases) {
        // Labels any failed expectation with the address and port, so the failing row of the table
        // can be told apart.
        SCOPED_TRACE(std::string(c.address) + " port " + std::to_string(c.port));
        EXPECT_EQ(CVisaLink::BuildResource(c.address, c.port, c.shared), c.resource);
    }
}

TEST(VisaLinkResource, AddressTooLongForTheResourceBufferGivesNoResource)
{
    // This address is 507 characters long. BuildResource returns an empty string for it, and Open
    // then reports kOpenNoManager and leaves the link closed rather than opening anything.
    const std::string address = "10.0.0." + std::string(500, '1');
    EXPECT_EQ(CVisaLink::BuildResource(address, 1, false), "");
    CVisaLink link(address);
    EXPECT_EQ(link.Open(1, false), heron::kOpenNoManager);
    EXPECT_FALSE(link.IsOpen());
}

// Adds to the shared fixture a link aimed at kGpibAddress; tests that need a live link call
// OpenServedLink first.
class VisaLink : public HeronFixture {
protected:
    // Opens a link to the scripted tester at GPIB address 14 and forgets the reset.
    void OpenServedLink()
    {
        // Open has to succeed here before the log and sleeps are cleared, so that each test's
        // checks start without the *RST, *CLS and 200 wait that Open itself causes.
        Serve(kGpibResource);
        ASSERT_EQ(m_link.Open(1, false), heron::kOk);
        m_tester->ClearLog();
        Sleeps().clear();
    }
    CVisaLink m_link{kGpibAddress};
};

// A successful Open gives the session a time-out of 10000, writes *RST and then *CLS, each with
// its line feed, and sleeps once for 200.
TEST_F(VisaLink, OpenSetsTheTimeOutResetsAndClearsTheTesterAfterItsSettlingWait)
{
    Serve(kGpibResource);
    EXPECT_EQ(m_link.Open(1, false), heron::kOk);
    EXPECT_TRUE(m_link.IsOpen());
    EXPECT_EQ(visa::OpenSessionTimeouts(kGpibResource), std::vector<ViUInt32>{10000});
    EXPECT_EQ(m_tester->RawWrites(), (std::vector<std::string>{"*RST\n", "*CLS\n"}));
    EXPECT_EQ(Sleeps(), std::vector<unsigned>{200});
    m_link.Close();
}

// The tester is served at a different resource from the one built for address 14, so Open succeeds
// only through its search. The session it finds stays open until Close, and after Close no session
// for that resource remains.
TEST_F(VisaLink, UnreachableResourceFallsBackToTheFirstInstrumentFound)
{
    Serve("GPIB0::3::INSTR");
    EXPECT_EQ(m_link.Open(1, false), heron::kOk);
    EXPECT_EQ(m_tester->Commands(), (std::vector<std::string>{"*RST", "*CLS"}));
    EXPECT_EQ(visa::OpenSessionTimeouts("GPIB0::3::INSTR"), std::vector<ViUInt32>{10000});
    m_link.Close();
    EXPECT_TRUE(visa::OpenSessionTimeouts("GPIB0::3::INSTR").empty());
}

// Nothing is served, so the search fails as well, and a link that never opened answers writes with
// kWriteFailed.
TEST_F(VisaLink, NothingReachableFailsTheSearch)
{
    EXPECT_EQ(m_link.Open(1, false), heron::kOpenNoResource);
    EXPECT_FALSE(m_link.IsOpen());
    EXPECT_EQ(m_link.Write("*IDN?"), heron::kWriteFailed);
}

// An empty address fails before any session exists: there is no settling sleep, and no command
// reaches the served tester.
TEST_F(VisaLink, EmptyAddressOpensNothing)
{
    CVisaLink empty("");
    Serve(kGpibResource);
    EXPECT_EQ(empty.Open(1, false), heron::kOpenNoManager);
    EXPECT_TRUE(Sleeps().empty());
    EXPECT_TRUE(m_tester->Commands().empty());
}

// Close runs twice to show that a repeated Close on an unopened link leaves it closed and refusing
// writes.
TEST_F(VisaLink, CloseOnALinkThatNeverOpenedIsHarmlessAndRepeatable)
{
    m_link.Close();
    m_link.Close();
    EXPECT_FALSE(m_link.IsOpen());
    EXPECT_EQ(m_link.Write("*CLS"), heron::kWriteFailed);
}

TEST_F(VisaLink, WriteSendsOneLineWithItsLineFeed)
{
    OpenServedLink();
    EXPECT_EQ(m_link.Write("SYST:LANG SCPI"), heron::kOk);
    EXPECT_EQ(m_tester->RawWrites(), std::vector<std::string>{"SYST:LANG SCPI\n"});
    m_link.Close();
}

// One failing write closes the link. Later Write and Query calls fail without reaching the tester,
// so the log holds only the failed command.
TEST_F(VisaLink, FailedWriteClosesTheLinkForGood)
{
    OpenServedLink();
    m_tester->FailWriteOf("SYST:LANG SCPI");
    EXPECT_EQ(m_link.Write("SYST:LANG SCPI"), heron::kWriteFailed);
    EXPECT_FALSE(m_link.IsOpen());
    EXPECT_EQ(m_link.Write("*CLS"), heron::kWriteFailed);
    EXPECT_EQ(m_link.Query("*OPC?", 0), heron::kQueryFailed);
    EXPECT_EQ(m_tester->Commands(), std::vector<std::string>{"SYST:LANG SCPI"});  // nothing after the failure
}

// The stored reply keeps its line feed, and a prompt reply causes no retry sleep.
TEST_F(VisaLink, QueryKeepsTheReplyWithItsTerminator)
{
    OpenServedLink();
    EXPECT_EQ(m_link.Query("*OPC?", 0), heron::kOk);
    EXPECT_EQ(m_link.GetReply(), "1\n");
    EXPECT_TRUE(Sleeps().empty());
    m_link.Close();
}

// Each case uses a fresh tester and link, so a late reply cannot carry over into the next case.
// SYST:ERR? runs first so the stored reply has a known value before the delayed query. Each
// time-out up to four is followed by a 300 sleep; a fifth fails the query and closes the link. So
// 4 time-outs give four sleeps and success, and 5 give four sleeps and failure.
TEST_F(VisaLink, ReadRetriesAfterTimeOuts)
{
    struct RetryCase {
        int timeOuts;
        int status;
        bool openAfterwards;
    };
    const RetryCase cases[] = {{0, heron::kOk, true},
                               {1, heron::kOk, true},
                               {4, heron::kOk, true},
                               {5, heron::kQueryFailed, false}};
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.timeOuts);
        m_tester = std::make_shared<ScriptedTester>();
        AnswerLikeHealthyTester(*m_tester);
        CVisaLink retrying(kGpibAddress);
        Serve(kGpibResource);
        ASSERT_EQ(retrying.Open(1, false), heron::kOk);
        ASSERT_EQ(retrying.Query("SYST:ERR?", 0), heron::kOk);
        Sleeps().clear();
        m_tester->DelayReplyOf("*OPC?", c.timeOuts);
        EXPECT_EQ(retrying.Query("*OPC?", 0), c.status);
        EXPECT_EQ(retrying.IsOpen(), c.openAfterwards);
        EXPECT_EQ(Sleeps(), std::vector<unsigned>(std::min(c.timeOuts, 4), 300));
        // a failed read leaves the stored reply as it was
        EXPECT_EQ(retrying.GetReply(), c.status == heron::kOk ? "1\n" : "0,\"No error\"\n");
        retrying.Close();
    }
}

// Unlike a time-out, a read error fails the query at once, with no sleep, and closes the link.
TEST_F(VisaLink, ReadErrorClosesTheLink)
{
    OpenServedLink();
    m_tester->FailReadOf("*OPC?");
    EXPECT_EQ(m_link.Query("*OPC?", 0), heron::kQueryFailed);
    EXPECT_FALSE(m_link.IsOpen());
    EXPECT_TRUE(Sleeps().empty());  // only time-outs are retried
}

// A 200000-byte reply fills the read buffer exactly and comes back whole. One of 200002 bytes
// yields its first 200000 bytes from Query, and the remaining "C\n" comes from the next Read.
TEST_F(VisaLink, ReplyOfTheFullBufferSizeIsAcceptedAndALongerOneComesInPieces)
{
    OpenServedLink();
    m_tester->AnswerRaw("FULL?", {std::string(200000, 'A')});
    m_tester->AnswerRaw("LONGER?", {std::string(200000, 'B') + "C\n"});
    EXPECT_EQ(m_link.Query("FULL?", 0), heron::kOk);
    EXPECT_EQ(m_link.GetReply(), std::string(200000, 'A'));
    EXPECT_EQ(m_link.Query("LONGER?", 0), heron::kOk);
    EXPECT_EQ(m_link.GetReply(), std::string(200000, 'B'));
    std::string rest;
    EXPECT_EQ(m_link.Read(rest), heron::kOk);
    EXPECT_EQ(rest, "C\n");
    m_link.Close();
}

// The reply is stored only up to the NUL, so "AB\0CD\n" is kept as "AB".
TEST_F(VisaLink, ReplyIsCutAtANulByte)
{
    OpenServedLink();
    m_tester->AnswerRaw("NUL?", {std::string("AB\0CD\n", 6)});
    EXPECT_EQ(m_link.Query("NUL?", 0), heron::kOk);
    EXPECT_EQ(m_link.GetReply(), "AB");
    m_link.Close();
}

}  // namespace
