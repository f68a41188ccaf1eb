// Resource strings by the VISA rules: every accepted spelling and its canonical form,
// and the texts that are no resource string.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scripted_instrument.h"
#include "sim_visa_control.h"
#include "visa.h"

namespace {

// One row of the table: the input text and the form CanonicalResourceName must return for it,
// where an empty canonical means the text is refused.
struct NameCase {
    const char* text;
    const char* canonical;  // "" when the text must be refused
};

// Worked cases: "GPIB::14::INSTR" gains board 0 and "gpib1::5" gains ::INSTR; primary and
// secondary 30 pass but 31 fails; TCPIP gains inst0, and its host and device name go to lower
// case; a SOCKET without a port, or with port 0 or 70000, fails; USB decimal 4660 becomes 0x1234,
// padded to four upper-case hex digits.
const NameCase kNames[] = {
    {"GPIB0::14::0::INSTR", "GPIB0::14::0::INSTR"},
    {"GPIB::14::INSTR", "GPIB0::14::INSTR"},
    {"gpib1::5", "GPIB1::5::INSTR"},
    {"GpIb0::14::0::instr", "GPIB0::14::0::INSTR"},
    {"GPIB0::0::INSTR", "GPIB0::0::INSTR"},
    {"GPIB0::30::30::INSTR", "GPIB0::30::30::INSTR"},
    {"GPIB0::31::INSTR", ""},
    {"GPIB0::14::31::INSTR", ""},
    {"GPIB0::-1::INSTR", ""},
    {"GPIB0::x::INSTR", ""},
    {"GPIB0::::INSTR", ""},
    {"GPIB0::14::0::1::INSTR", ""},
    {"GPIB0::14::INSTR::", ""},
    {" GPIB0::14::INSTR", ""},
    {"GPIBX::14::INSTR", ""},
    {"TCPIP0::127.0.0.1::inst2::INSTR", "TCPIP0::127.0.0.1::inst2::INSTR"},
    {"tcpip::192.168.1.5::INSTR", "TCPIP0::192.168.1.5::inst0::INSTR"},
    {"TCPIP::Tester.Local", "TCPIP0::tester.local::inst0::INSTR"},
    {"TCPIP0::10.0.0.1::INST3::INSTR", "TCPIP0::10.0.0.1::inst3::INSTR"},
    {"TCPIP1::10.0.0.1::5025::SOCKET", "TCPIP1::10.0.0.1::5025::SOCKET"},
    {"TCPIP0::10.0.0.1::SOCKET", ""},
    {"TCPIP0::10.0.0.1::0::SOCKET", ""},
    {"TCPIP0::10.0.0.1::70000::SOCKET", ""},
    {"TCPIP0::bad host::INSTR", ""},
    {"ASRL1::INSTR", "ASRL1::INSTR"},
    {"USB0::0x0aad::0x1::SN1::INSTR", "USB0::0x0AAD::0x0001::SN1::INSTR"},
    {"USB::4660::22136::A1::0::INSTR", "USB0::0x1234::0x5678::A1::0::INSTR"},
    {"", ""},
    {"INSTR", ""},
    {"PXI0::1::INSTR", ""},
};

TEST(ResourceNames, CanonicalFormByTheVisaRules)
{
    for (const NameCase& c : kNames) {
        // Puts the input text into any failure message, so a failing row names itself.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(visa::CanonicalResourceName(c.text), c.canonical);
    }
}

// Empties the instrument registry before and after each test so registrations never carry over,
// and opens one resource manager per test for Open to use.
class OpenBySpelling : public ::testing::Test {
protected:
    void SetUp() override
    {
        simvisainstruments::UnregisterAllInstruments();
        ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS);
    }
    void TearDown() override
    {
        viClose(m_rm);
        simvisainstruments::UnregisterAllInstruments();
    }
    // Presets vi to 99 so a failed open proves viOpen wrote VI_NULL back rather than leaving the
    // caller's value.
    ViStatus Open(const char* resource)
    {
        ViSession vi = 99;
        ViStatus status = viOpen(m_rm, resource, 0, 0, &vi);
        if (status < VI_SUCCESS) {
            EXPECT_EQ(vi, VI_NULL);
        }
        return status;
    }
    ViSession m_rm = 0;
};

TEST_F(OpenBySpelling, AnySpellingOfARegisteredResourceOpensIt)
{
    simvisainstruments::RegisterInstrument("GPIB0::14::0::INSTR", std::make_shared<ScriptedInstrument>());
    simvisainstruments::RegisterInstrument("tcpip::10.1.1.9", std::make_shared<ScriptedInstrument>());
    EXPECT_EQ(Open("gpib::14::0::instr"), VI_SUCCESS);
    EXPECT_EQ(Open("GPIB0::14::0::INSTR"), VI_SUCCESS);
    EXPECT_EQ(Open("TCPIP0::10.1.1.9::inst0::INSTR"), VI_SUCCESS);
    EXPECT_EQ(Open("TCPIP0::10.1.1.9::INSTR"), VI_SUCCESS);
}

// A valid name with no device gives VI_ERROR_RSRC_NFOUND, while text that does not parse, or a
// null pointer, gives VI_ERROR_INV_RSRC_NAME.
TEST_F(OpenBySpelling, OtherAddressesAreNotFoundAndBadNamesAreRefused)
{
    simvisainstruments::RegisterInstrument("GPIB0::14::0::INSTR", std::make_shared<ScriptedInstrument>());
    // A secondary address is part of the address: 14 alone is another device.
    EXPECT_EQ(Open("GPIB0::14::INSTR"), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(Open("GPIB0::15::0::INSTR"), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(Open("TCPIP0::10.1.1.9::inst1::INSTR"), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(Open("not a resource"), VI_ERROR_INV_RSRC_NAME);
    EXPECT_EQ(Open(nullptr), VI_ERROR_INV_RSRC_NAME);
}

TEST_F(OpenBySpelling, UnregisteredResourceIsGone)
{
    simvisainstruments::RegisterInstrument("GPIB0::3::INSTR", std::make_shared<ScriptedInstrument>());
    // A short spelling of the same resource removes it, so no entry is left.
    simvisainstruments::UnregisterInstrument("gpib::3");
    EXPECT_EQ(Open("GPIB0::3::INSTR"), VI_ERROR_RSRC_NFOUND);
    EXPECT_TRUE(simvisainstruments::RegisteredResources().empty());
}

TEST_F(OpenBySpelling, InvalidNameIsNotRegistered)
{
    // Primary address 99 is out of range, and registration is expected to drop it without leaving
    // an entry.
    simvisainstruments::RegisterInstrument("GPIB0::99::INSTR", std::make_shared<ScriptedInstrument>());
    EXPECT_TRUE(simvisainstruments::RegisteredResources().empty());
}

}  // namespace
