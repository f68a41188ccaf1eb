// viFindRsrc over the registered resources, and the life of numbered sessions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scripted_instrument.h"
#include "sim_visa_control.h"
#include "visa.h"

namespace {

// Each test starts from an empty instrument registry and a fresh resource manager, and the
// registry is emptied again afterward so that no instrument carries over into the next test.
class StandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        simvisainstruments::UnregisterAllInstruments();
        ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS);
        ASSERT_NE(m_rm, VI_NULL);
    }
    void TearDown() override
    {
        viClose(m_rm);
        simvisainstruments::UnregisterAllInstruments();
    }
    // Returns the scripted instrument so the test can queue its replies, inject failures and read
    // back what was written to it.
    std::shared_ptr<ScriptedInstrument> Register(const char* resource)
    {
        auto instrument = std::make_shared<ScriptedInstrument>();
        simvisainstruments::RegisterInstrument(resource, instrument);
        return instrument;
    }
    // Uses EXPECT rather than ASSERT, so a failed open lets the test go on with whatever handle
    // viOpen left.
    ViSession OpenOk(const char* resource)
    {
        ViSession vi = VI_NULL;
        EXPECT_EQ(viOpen(m_rm, resource, 0, 0, &vi), VI_SUCCESS);
        return vi;
    }
    // Tests that close the resource manager themselves set this to VI_NULL; TearDown's viClose
    // then only gets the null-object warning.
    ViSession m_rm = VI_NULL;
};

TEST_F(StandIn, FindListsRegisteredInstrumentsInOrder)
{
    Register("TCPIP0::127.0.0.1::inst1::INSTR");
    Register("GPIB0::14::0::INSTR");
    Register("TCPIP0::127.0.0.1::5025::SOCKET");
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    char description[VI_FIND_BUFLEN] = {};
    // Only two of the three resources end in INSTR, and the one reported is the first registered.
    ASSERT_EQ(viFindRsrc(m_rm, "?*INSTR", &list, &count, description), VI_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(description, "TCPIP0::127.0.0.1::inst1::INSTR");
    EXPECT_NE(list, VI_NULL);
    EXPECT_EQ(viClose(list), VI_SUCCESS);
    // Once closed, a find list handle is refused like any other handle that is not open.
    EXPECT_EQ(viClose(list), VI_ERROR_INV_OBJECT);
}

TEST_F(StandIn, FindExpressionsSelectByPattern)
{
    Register("TCPIP0::127.0.0.1::inst1::INSTR");
    Register("GPIB0::14::0::INSTR");
    Register("TCPIP0::127.0.0.1::5025::SOCKET");
    struct FindCase {
        const char* expression;
        ViStatus status;
        ViUInt32 count;
        const char* first;
    };
    // The expected results show several rules. Matching ignores case, in bracket classes too, as
    // "[^t]" shows. A "*" with nothing before it, a doubled "*", an unbalanced bracket or
    // parenthesis, an attribute clause and an empty expression are all invalid rather than just
    // unmatched. A backslash makes the next character literal.
    const FindCase cases[] = {
        {"?*", VI_SUCCESS, 3, "TCPIP0::127.0.0.1::inst1::INSTR"},
        {"GPIB?*INSTR", VI_SUCCESS, 1, "GPIB0::14::0::INSTR"},
        {"gpib?*", VI_SUCCESS, 1, "GPIB0::14::0::INSTR"},
        {"?*SOCKET", VI_SUCCESS, 1, "TCPIP0::127.0.0.1::5025::SOCKET"},
        {"TCPIP0::?*::inst[0-1]::INSTR", VI_SUCCESS, 1, "TCPIP0::127.0.0.1::inst1::INSTR"},
        {"(GPIB|ASRL)?*", VI_SUCCESS, 1, "GPIB0::14::0::INSTR"},
        {"USB?*", VI_ERROR_RSRC_NFOUND, 0, ""},
        {"GPIB0::14::0::INST", VI_ERROR_RSRC_NFOUND, 0, ""},
        {"*INSTR", VI_ERROR_INV_EXPR, 0, ""},
        {"[GPIB?*", VI_ERROR_INV_EXPR, 0, ""},
        {"?*INSTR{VI_ATTR_GPIB_PRIMARY_ADDR==14}", VI_ERROR_INV_EXPR, 0, ""},
        {"", VI_ERROR_INV_EXPR, 0, ""},
        // An escaped letter or digit is that character, never a class or a back-reference.
        {"GPIB0::\\1\\4::0::INSTR", VI_SUCCESS, 1, "GPIB0::14::0::INSTR"},
        {"TCPIP0::?*::\\inst\\d::INSTR", VI_ERROR_RSRC_NFOUND, 0, ""},
        {"GPIB0::\\1111111111111111111111111111::INSTR", VI_ERROR_RSRC_NFOUND, 0, ""},
        {"TCPIP0::127\\.0\\.0\\.1::?*", VI_SUCCESS, 2, "TCPIP0::127.0.0.1::inst1::INSTR"},
        {"?**INSTR", VI_ERROR_INV_EXPR, 0, ""},
        {"[^T]?*", VI_SUCCESS, 1, "GPIB0::14::0::INSTR"},
        {"[^t]?*", VI_SUCCESS, 1, "GPIB0::14::0::INSTR"},
        {"GPIB0::1[0-9A-F]::0::INSTR", VI_SUCCESS, 1, "GPIB0::14::0::INSTR"},
        {"GPIB0::14::0::INSTR)", VI_ERROR_INV_EXPR, 0, ""},
        {"(GPIB0::14::0::INSTR", VI_ERROR_INV_EXPR, 0, ""},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.expression);
        // Both outputs start at 77 so the checks show they are really written: count becomes 0 and
        // list becomes VI_NULL when the find fails.
        ViFindList list = 77;
        ViUInt32 count = 77;
        char description[VI_FIND_BUFLEN] = {};
        EXPECT_EQ(viFindRsrc(m_rm, c.expression, &list, &count, description), c.status);
        EXPECT_EQ(count, c.count);
        EXPECT_STREQ(description, c.first);
        if (c.status == VI_SUCCESS) EXPECT_EQ(viClose(list), VI_SUCCESS);
        else EXPECT_EQ(list, VI_NULL);
    }
}

// An expression that a matcher trying one way after the other would chase for hours
// (every way to split the host among the repeats) is answered at once.
TEST_F(StandIn, FindExpressionsWithNestedRepeatsAnswerAtOnce)
{
    // The host is 60 'a's. With nested repeats, the number of ways to split it grows
    // exponentially, which is what the expressions below would trigger in a backtracking matcher.
    Register("TCPIP0::aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa::inst0::INSTR");
    const char* const expressions[] = {
        "TCPIP0::((a*)*)*::inst1::INSTR",
        "TCPIP0::(a|a)*::inst1::INSTR",
        "TCPIP0::?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*::inst1::INSTR",
    };
    for (const char* expression : expressions) {
        SCOPED_TRACE(expression);
        ViFindList list = VI_NULL;
        // Null count and description pointers are accepted; only the status is checked.
        EXPECT_EQ(viFindRsrc(m_rm, expression, &list, nullptr, nullptr), VI_ERROR_RSRC_NFOUND);
    }
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    // The same nested pattern matches when the rest of the name fits, so the patterns above fail
    // only because of "inst1", not because they are rejected.
    ASSERT_EQ(viFindRsrc(m_rm, "TCPIP0::((a*)*)*::inst0::INSTR", &list, &count, nullptr), VI_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(viClose(list), VI_SUCCESS);
}

TEST_F(StandIn, FindWithoutListOrCountStillDescribes)
{
    Register("GPIB0::2::INSTR");
    char description[VI_FIND_BUFLEN] = {};
    // With no list pointer, the description of the first match is still filled in.
    EXPECT_EQ(viFindRsrc(m_rm, "?*INSTR", nullptr, nullptr, description), VI_SUCCESS);
    EXPECT_STREQ(description, "GPIB0::2::INSTR");
}

TEST_F(StandIn, FindWithNothingRegisteredIsNotFound)
{
    ViFindList list = 0;
    ViUInt32 count = 5;
    char description[VI_FIND_BUFLEN] = {};
    // count is reset to 0 even though the find fails.
    EXPECT_EQ(viFindRsrc(m_rm, "?*INSTR", &list, &count, description), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(count, 0u);
}

TEST_F(StandIn, CallsOnObjectsThatAreNotOpenAreRefused)
{
    // vi starts at 42 to show that a failed viOpen clears the output to VI_NULL.
    ViSession vi = 42;
    EXPECT_EQ(viOpen(m_rm, "GPIB0::14::0::INSTR", 0, 0, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(vi, VI_NULL);
    Register("GPIB0::14::0::INSTR");
    vi = OpenOk("GPIB0::14::0::INSTR");
    ASSERT_NE(vi, VI_NULL);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    ViByte buffer[8];
    ViUInt32 n = 0;
    EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viWrite(vi, buffer, 1, &n), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viRead(vi, buffer, sizeof buffer, &n), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 10000), VI_ERROR_INV_OBJECT);
    // VI_NULL is an invalid object for I/O, yet closing it only gives a warning.
    EXPECT_EQ(viWrite(VI_NULL, buffer, 1, &n), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClose(VI_NULL), VI_WARN_NULL_OBJECT);
    // An instrument session is no resource manager.
    ViSession other = OpenOk("GPIB0::14::0::INSTR");
    // Preset to 5 so the check shows that viOpen clears the output even when the parent handle is
    // of the wrong kind.
    ViSession nested = 5;
    EXPECT_EQ(viOpen(other, "GPIB0::14::0::INSTR", 0, 0, &nested), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(nested, VI_NULL);
    EXPECT_EQ(viFindRsrc(other, "?*", nullptr, nullptr, nullptr), VI_ERROR_INV_OBJECT);
}

TEST_F(StandIn, ClosingTheResourceManagerClosesItsSessions)
{
    Register("GPIB0::14::0::INSTR");
    ViSession vi = OpenOk("GPIB0::14::0::INSTR");
    ViFindList list = VI_NULL;
    ASSERT_EQ(viFindRsrc(m_rm, "?*INSTR", &list, nullptr, nullptr), VI_SUCCESS);
    ViSession otherRm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&otherRm), VI_SUCCESS);
    ViSession survivor = VI_NULL;
    ASSERT_EQ(viOpen(otherRm, "GPIB0::14::0::INSTR", 0, 0, &survivor), VI_SUCCESS);
    // Closing a resource manager ends the sessions and find lists opened through it, but sessions
    // opened through another manager stay usable.
    EXPECT_EQ(viClose(m_rm), VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClose(list), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viSetAttribute(survivor, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    EXPECT_EQ(viClose(otherRm), VI_SUCCESS);
    EXPECT_EQ(viClose(survivor), VI_ERROR_INV_OBJECT);
    m_rm = VI_NULL;
}

// What a soak checks for leaks: every kind of object counts while it is open.
TEST_F(StandIn, OpenSessionsAreCountedUntilClosed)
{
    Register("GPIB0::14::0::INSTR");
    // Counted after the fixture opened its resource manager, which is why the final count is one
    // below this value.
    const size_t before = visa::OpenSessionCount();  // the fixture's resource manager
    ViSession vi = OpenOk("GPIB0::14::0::INSTR");
    ViFindList list = VI_NULL;
    ASSERT_EQ(viFindRsrc(m_rm, "?*INSTR", &list, nullptr, nullptr), VI_SUCCESS);
    ViSession otherRm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&otherRm), VI_SUCCESS);
    // Three more objects are open: the instrument session, the find list and the second resource
    // manager.
    EXPECT_EQ(visa::OpenSessionCount(), before + 3);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(visa::OpenSessionCount(), before + 2);
    EXPECT_EQ(viClose(otherRm), VI_SUCCESS);
    EXPECT_EQ(viClose(m_rm), VI_SUCCESS);  // takes the find list with it
    m_rm = VI_NULL;
    // Closing the fixture's manager also closed its find list, so only the manager itself takes
    // the count below the starting value.
    EXPECT_EQ(visa::OpenSessionCount(), before - 1);
}

TEST_F(StandIn, AttributesOfAnInstrumentSession)
{
    Register("GPIB0::14::0::INSTR");
    ViSession vi = OpenOk("GPIB0::14::0::INSTR");
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    // The time-out must fit in 32 bits, and 0x100000000 is one more than the largest 32-bit value.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 0x100000000ULL), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, '\r'), VI_SUCCESS);
    // The termination character must be a single byte (0 to 255), and enable accepts only true or
    // false.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, 256), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 2), VI_ERROR_NSUP_ATTR_STATE);
    // An unknown attribute id, or a session attribute set on a resource manager, gives "not
    // supported" rather than "bad value".
    EXPECT_EQ(viSetAttribute(vi, 0x3FFF0999, 1), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(viSetAttribute(m_rm, VI_ATTR_TMO_VALUE, 10000), VI_ERROR_NSUP_ATTR);
}

TEST_F(StandIn, TermCharAttributeChoosesTheCharacter)
{
    auto instrument = Register("GPIB0::14::0::INSTR");
    // One reply is queued per write; this reply contains two ';'-terminated parts.
    instrument->repliesPerWrite.push_back({"A;B;"});
    ViSession vi = OpenOk("GPIB0::14::0::INSTR");
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, ';'), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("X?\n"), 3, nullptr), VI_SUCCESS);
    ViByte buffer[16];
    ViUInt32 n = 0;
    // The read stops after the first ';' and returns VI_SUCCESS_TERM_CHAR with n = 2, leaving "B;"
    // unread.
    EXPECT_EQ(viRead(vi, buffer, sizeof buffer, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "A;");
}

TEST_F(StandIn, WritesReachTheInstrumentByteForByte)
{
    auto instrument = Register("GPIB0::14::0::INSTR");
    ViSession vi = OpenOk("GPIB0::14::0::INSTR");
    // The length is given explicitly so the embedded NUL and the 'X' after it stay in the string.
    const std::string message("*RST\n\0X", 7);
    ViUInt32 written = 0;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(message.data()), 5, &written), VI_SUCCESS);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(message.data()), 7, nullptr), VI_SUCCESS);
    ASSERT_EQ(instrument->written.size(), 2u);
    EXPECT_EQ(instrument->written[0], "*RST\n");
    // The second write arrives as all seven bytes, NUL included, so a write is not cut short at a
    // zero byte.
    EXPECT_EQ(instrument->written[1], message);
}

TEST_F(StandIn, EachSessionReadsItsOwnReplies)
{
    auto instrument = Register("GPIB0::14::0::INSTR");
    instrument->repliesPerWrite.push_back({"first\n"});
    instrument->repliesPerWrite.push_back({"second\n"});
    // Replies are handed out one per write, in order, so a gets "first" and b gets "second"; each
    // session then reads only its own reply, whichever session reads first.
    ViSession a = OpenOk("GPIB0::14::0::INSTR");
    ViSession b = OpenOk("GPIB0::14::0::INSTR");
    ASSERT_NE(a, b);
    viWrite(a, reinterpret_cast<ViConstBuf>("Q?\n"), 3, nullptr);
    viWrite(b, reinterpret_cast<ViConstBuf>("Q?\n"), 3, nullptr);
    ViByte buffer[16];
    ViUInt32 n = 0;
    EXPECT_EQ(viRead(b, buffer, sizeof buffer, &n), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "second\n");
    EXPECT_EQ(viRead(a, buffer, sizeof buffer, &n), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "first\n");
}

TEST_F(StandIn, LostConnectionStaysLost)
{
    auto instrument = Register("GPIB0::14::0::INSTR");
    ViSession vi = OpenOk("GPIB0::14::0::INSTR");
    instrument->writeStatus = siminstrument::IoResult::kConnectionLost;
    ViUInt32 written = 9;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("A\n"), 2, &written), VI_ERROR_CONN_LOST);
    // A failed write reports 0 bytes written, overwriting the 9 set above.
    EXPECT_EQ(written, 0u);
    // Restoring the instrument does not bring the session back; the loss persists for that
    // session.
    instrument->writeStatus = siminstrument::IoResult::kDone;
    ViByte buffer[4];
    ViUInt32 n = 0;
    EXPECT_EQ(viRead(vi, buffer, sizeof buffer, &n), VI_ERROR_CONN_LOST);
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("B\n"), 2, nullptr), VI_ERROR_CONN_LOST);
    // Only the first write reached the instrument; after the loss, neither the read nor the later
    // write reaches it.
    EXPECT_EQ(instrument->written.size(), 1u);
    EXPECT_EQ(instrument->emptyReads, 0);
    // A new session is a new connection.
    ViSession again = OpenOk("GPIB0::14::0::INSTR");
    EXPECT_EQ(viWrite(again, reinterpret_cast<ViConstBuf>("C\n"), 2, nullptr), VI_SUCCESS);
}

TEST_F(StandIn, AccessModesAndNullOutputs)
{
    Register("GPIB0::14::0::INSTR");
    ViSession vi = VI_NULL;
    // Access mode 1 is accepted and 2 is refused, and a null output pointer gives
    // VI_ERROR_USER_BUF for both open calls.
    EXPECT_EQ(viOpen(m_rm, "GPIB0::14::0::INSTR", 1, 0, &vi), VI_SUCCESS);
    EXPECT_EQ(viOpen(m_rm, "GPIB0::14::0::INSTR", 2, 0, &vi), VI_ERROR_INV_ACC_MODE);
    EXPECT_EQ(viOpen(m_rm, "GPIB0::14::0::INSTR", 0, 0, nullptr), VI_ERROR_USER_BUF);
    EXPECT_EQ(viOpenDefaultRM(nullptr), VI_ERROR_USER_BUF);
}

}  // namespace
