#include "csr_wrapper.h"

#include <gtest/gtest.h>

#include <string>

namespace flashtool {
namespace {

struct TransportCase {
    const char* transport;
    int32_t result;
    const char* optionText;
};

const TransportCase kCases[] = {
    // The station's two choices.
    {"SPITRANS=DBG SPIPORT=1", FLASH_OK, "-deviceid 4 0 -usbdbg 1"},
    {"SPITRANS=TRB SPIPORT=1", FLASH_OK, "-deviceid 4 0 -trb 1"},
    // U and L texts end in a space of their own.
    {"SPITRANS=USB SPIPORT=0", FLASH_OK, " -usb  0"},
    {"SPITRANS=LPT SPIPORT=3", FLASH_OK, " -lpt  3"},
    // The port is the first run of digits after the kind letter.
    {"SPITRANS=DBG SPIPORT=12", FLASH_OK, "-deviceid 4 0 -usbdbg 12"},
    {"SPITRANS=D7", FLASH_OK, "-deviceid 4 0 -usbdbg 7"},
    {"SPITRANS=DBG SPIPORT=007", FLASH_OK, "-deviceid 4 0 -usbdbg 7"},
    // A lower-case kind is passed over: the T of SPIPORT is taken.
    {"SPITRANS=dbg SPIPORT=1", FLASH_OK, "-deviceid 4 0 -trb 1"},
    // Characters before the "=" are not searched for a kind.
    {"SPITRANSD=x 5", FLASH_FAIL, nullptr},
    {"SPITRANS", FLASH_FAIL, nullptr},
    {"SPITRANS=", FLASH_FAIL, nullptr},
    {"spitrans=DBG SPIPORT=1", FLASH_FAIL, nullptr},
    {"SPITRANS DBG SPIPORT 1", FLASH_FAIL, nullptr},
    {"SPITRANS=xyz 1", FLASH_FAIL, nullptr},
    {"SPITRANS=DBG SPIPORT=", FLASH_FAIL, nullptr},
    {"", FLASH_FAIL, nullptr},
    // The option text holds at most 31 characters, the port at most a 32-bit number.
    {"SPITRANS=DBG SPIPORT=123456789", FLASH_OK, "-deviceid 4 0 -usbdbg 123456789"},
    {"SPITRANS=DBG SPIPORT=1234567890", FLASH_FAIL, nullptr},
    {"SPITRANS=TRB SPIPORT=2147483647", FLASH_OK, "-deviceid 4 0 -trb 2147483647"},
    {"SPITRANS=TRB SPIPORT=2147483648", FLASH_FAIL, nullptr},
    {"SPITRANS=TRB SPIPORT=99999999999999999999999", FLASH_FAIL, nullptr},
};

TEST(ParseTransport, TransportStringsGiveTheToolsOptionText)
{
    csrWrapper wrapper;
    for (const TransportCase& c : kCases) {
        SCOPED_TRACE(c.transport);
        std::string optionText = "untouched";
        EXPECT_EQ(c.result, wrapper.ParseTransport(c.transport, optionText));
        EXPECT_EQ(c.optionText ? c.optionText : "untouched", optionText);
    }
}

TEST(ParseTransport, NullTransportFails)
{
    csrWrapper wrapper;
    std::string optionText;
    EXPECT_EQ(FLASH_FAIL, wrapper.ParseTransport(nullptr, optionText));
}

}  // namespace
}  // namespace flashtool
