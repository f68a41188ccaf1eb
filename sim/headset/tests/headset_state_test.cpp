/*
 * Checks the headset state file. Serialize then Parse must give back every part of a HeadsetState,
 * and Parse must refuse malformed text with a reason. The store-address helpers must reverse
 * octets and reject bad input.
 */
#include <gtest/gtest.h>

#include "headset_state.h"

using namespace simheadset;

TEST(HeadsetStateFile, SerializeAndParseGiveBackTheSameHeadset)
{
    HeadsetState state = FactoryHeadset();
    // CR, LF, a backslash and a " = " inside one value make the round trip depend on the value
    // being escaped and unescaped.
    state.config["app3:FeatureLicenseKey"] = "line one\r\nback\\slash = x";
    // 0xFFFF is the widest word a store key can hold; the malformed cases below refuse 0x1FFFF.
    state.ps[{8, 715}] = {0xFFFF};
    state.faults.push_back(Fault{"psWrite", 3, -7, 1});
    state.faults.push_back(Fault{"nvscmd.burn", 1, 2, 0});
    state.journal = true;
    state.calls.push_back("psRead(4097, 1) = 1");
    state.crystalErrorPpm = -7.25;
    state.carrierNoiseHz = 0;

    HeadsetState parsed;
    std::string error;
    ASSERT_TRUE(Parse(Serialize(state), parsed, error)) << error;
    EXPECT_EQ(parsed.config, state.config);
    EXPECT_EQ(parsed.ps, state.ps);
    EXPECT_EQ(parsed.props, state.props);
    ASSERT_EQ(parsed.faults.size(), 2u);
    EXPECT_EQ(parsed.faults[1].function, "nvscmd.burn");
    EXPECT_EQ(parsed.faults[0].function, "psWrite");
    EXPECT_EQ(parsed.faults[0].nth, 3);
    EXPECT_EQ(parsed.faults[0].status, -7);
    EXPECT_EQ(parsed.faults[0].seen, 1);
    EXPECT_TRUE(parsed.journal);
    EXPECT_EQ(parsed.calls, state.calls);
    EXPECT_EQ(parsed.crystalErrorPpm, -7.25);
    EXPECT_EQ(parsed.carrierNoiseHz, 0);
}

TEST(HeadsetStateFile, MalformedFilesAreRefusedWithAReason)
{
    // Apart from its flagged defect, each text is well formed and names a transport, so the
    // refusal comes from that defect alone; the sixth shows that a transport line is required.
    const char* cases[] = {
        "config bt2:BD_ADDRESS [ 00 ]\ntransport = 256\n",  // no " = "
        "transport = 256\nps 1 x = 0001\n",                 // key not a number
        "transport = 256\nps 1 2 = 1FFFF\n",                // word too wide
        "transport = 256\nfault psRead 0 1\n",              // nth counts from 1
        "transport = 256\nwhatever = 1\n",                  // unknown entry
        "config a:b = 1\n",                                 // no transport
        "transport = 256\ncrystal_error_ppm = 3x\n",        // not a number
        "transport = 256\ncarrier_noise_hz = -1\n",         // a spread is not negative
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        HeadsetState state;
        std::string error;
        EXPECT_FALSE(Parse(text, state, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(HeadsetStateFile, StoreAddressFormReversesTheOctets)
{
    EXPECT_EQ(StoreAddressForm("123456789ABC"), "[ BC 9A 78 56 34 12 ]");
    // Twelve hex digits make six octets; five digits give an empty string rather than a partial
    // address.
    EXPECT_EQ(StoreAddressForm("12345"), "");
    uint8_t octets[6];
    ASSERT_TRUE(ParseStoreAddress("[ bc 9a 78 56 34 12 ]", octets));
    EXPECT_EQ(octets[0], 0xBC);
    EXPECT_EQ(octets[5], 0x12);
    EXPECT_FALSE(ParseStoreAddress("[ BC 9A 78 56 34 ]", octets));
    EXPECT_FALSE(ParseStoreAddress("[ BC 9A 78 56 34 1G ]", octets));
    EXPECT_EQ(CapacitanceForm(26), "0x1a");
}
