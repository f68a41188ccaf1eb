// Security code, firmware version and paired-device records.
#include "plover_fixture.h"

using namespace plovertest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

class Records : public PloverFixture {
protected:
    // Passes the eleven elements to the export as separate pointers, in order.
    int Get(int codes[11])
    {
        return EX_CSR_Get_Sec_Code(&codes[0], &codes[1], &codes[2], &codes[3], &codes[4], &codes[5], &codes[6],
                                   &codes[7], &codes[8], &codes[9], &codes[10]);
    }
};

TEST_F(Records, SecurityCodeFillsBothKeysAndReadsBackAsWords)
{
    Open();
    // The first five values go to key 8840 and the other six to key 8820, each cut to 16 bits:
    // 65537 gives 1 and -1 gives 0xFFFF.
    EXPECT_EQ(EX_CSR_Set_Sec_Code(65537, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1), 1);
    EXPECT_EQ(Key(8840), (std::vector<uint16_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Key(8820), (std::vector<uint16_t>{6, 7, 8, 9, 10, 0xFFFF}));
    int codes[11] = {};
    // Reading back yields the stored words as non-negative ints, so -1 returns as 65535.
    EXPECT_EQ(Get(codes), 1);
    EXPECT_THAT(codes, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFFFF));
    EXPECT_THAT(Calls(), ElementsAre("psWrite(H, 8840, 1, 5) = 1", "psWrite(H, 8820, 1, 6) = 1",
                                     "psRead(H, 8840, 1, 5) = 1", "psRead(H, 8820, 1, 6) = 1"));
}

TEST_F(Records, SecurityCodeWritesTheSecondKeyEvenWhenTheFirstFails)
{
    Open();
    // With the first write refused, key 8840 stays unset but 8820 is still written, and the result
    // is 0.
    Fail("psWrite", 0);
    EXPECT_EQ(EX_CSR_Set_Sec_Code(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), 0);
    EXPECT_FALSE(HasKey(8840));
    EXPECT_EQ(Key(8820), (std::vector<uint16_t>{6, 7, 8, 9, 10, 11}));
    // The third argument picks the nth call, so here the second write fails while the first key is
    // written.
    Fail("psWrite", 0, 2);
    EXPECT_EQ(EX_CSR_Set_Sec_Code(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), 0);
    EXPECT_EQ(Key(8840), (std::vector<uint16_t>{1, 2, 3, 4, 5}));
}

TEST_F(Records, SecurityCodeIsDeliveredOnlyWhenBothReadsSucceed)
{
    Open();
    SetKey(8840, {1, 2, 3, 4, 5});
    SetKey(8820, {6, 7, 8, 9, 10, 11});
    for (int nth : {1, 2}) {
        SCOPED_TRACE(nth);
        ASSERT_TRUE(simheadset::ClearFaults());
        // Whichever of the two reads fails, the result is 0 and none of the eleven outputs change.
        Fail("psRead", 0, nth);
        int codes[11] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
        EXPECT_EQ(Get(codes), 0);
        EXPECT_THAT(codes, ElementsAreArray(std::vector<int>(11, -1)));
    }
    ASSERT_TRUE(simheadset::ClearFaults());
    // A second read answering 2 still succeeds.
    Fail("psRead", 2, 2);
    int codes[11] = {};
    EXPECT_EQ(Get(codes), 1) << "any positive status";
}

TEST_F(Records, FirmwareVersionComesFromUserKey8)
{
    Open();
    // Key 658 holds the eight version words; 0xFFFF comes back as 65535.
    SetKey(658, {1, 2, 3, 4, 5, 6, 7, 0xFFFF});
    int v[8] = {};
    EXPECT_EQ(EX_CSR_Get_FW_Version_In_User8(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]), 1);
    EXPECT_THAT(v, ElementsAre(1, 2, 3, 4, 5, 6, 7, 0xFFFF));
    Fail("psRead", 0);
    int w[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(EX_CSR_Get_FW_Version_In_User8(&w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6], &w[7]), 0);
    EXPECT_EQ(w[0], -1);
    // A null pointer among the outputs also gives 0.
    EXPECT_EQ(EX_CSR_Get_FW_Version_In_User8(&w[0], &w[1], &w[2], nullptr, &w[4], &w[5], &w[6], &w[7]), 0);
}

TEST_F(Records, FirstPairingFormClearsSevenKeysInOrder)
{
    Open();
    EXPECT_EQ(EX_CSR_ClearPairDevice(), 1);
    std::vector<std::string> expected;
    // The seven keys are cleared in this fixed order, not in numeric order.
    for (int key : {691, 692, 679, 670, 693, 680, 671})
        expected.push_back("psClear(H, " + std::to_string(key) + ", 1) = 1");
    EXPECT_EQ(Calls(), expected);
}

TEST_F(Records, FirstPairingFormClearsEveryKeyButReportsARefusal)
{
    Open();
    SetKey(671, {1});
    // With the second clear refused, all seven still run, key 671 is still cleared, and the result
    // is 0.
    Fail("psClear", 0, 2);
    EXPECT_EQ(EX_CSR_ClearPairDevice(), 0);
    EXPECT_EQ(CallNames().size(), 7u);
    EXPECT_FALSE(HasKey(671));
}

TEST_F(Records, SecondPairingFormKeepsARecordAndClearsSeventeenKeys)
{
    Open();
    for (int key : {670, 671, 679, 680, 682, 699}) SetKey(static_cast<uint32_t>(key), {1});
    ASSERT_TRUE(simheadset::ClearJournal());
    // Count 3 with 0x10007 writes a three-word record of 7s to key 691, keeping the low 16 bits;
    // then keys 682 to 699 except 691 are cleared, 17 in all, while 670, 671, 679 and 680 survive.
    EXPECT_EQ(EX_CSR_QuillonClearPairDevice(3, 0x10007), 1);
    EXPECT_EQ(Key(691), (std::vector<uint16_t>{7, 7, 7}));
    std::vector<std::string> expected = {"psWrite(H, 691, 1, 3) = 1"};
    for (int key = 682; key <= 690; ++key) expected.push_back("psClear(H, " + std::to_string(key) + ", 1) = 1");
    for (int key = 692; key <= 699; ++key) expected.push_back("psClear(H, " + std::to_string(key) + ", 1) = 1");
    EXPECT_EQ(Calls(), expected);
    for (int key : {670, 671, 679, 680}) EXPECT_TRUE(HasKey(static_cast<uint32_t>(key))) << key;
    EXPECT_FALSE(HasKey(682));
    EXPECT_FALSE(HasKey(699));
}

TEST_F(Records, SecondPairingFormWithZeroCountWritesAnEmptyRecord)
{
    Open();
    // Count 0 writes an empty record, followed by the same 17 clears: 18 calls.
    EXPECT_EQ(EX_CSR_QuillonClearPairDevice(0, 5), 1);
    EXPECT_EQ(Key(691), std::vector<uint16_t>{});
    EXPECT_EQ(CallNames().size(), 18u);
}

TEST_F(Records, SecondPairingFormClearsNothingWhenTheRecordIsRefused)
{
    Open();
    SetKey(682, {1});
    // A refused record write stops before any clear, so key 682 survives.
    Fail("psWrite", 0);
    EXPECT_EQ(EX_CSR_QuillonClearPairDevice(2, 5), 0);
    EXPECT_THAT(CallNames(), ElementsAre("psWrite"));
    EXPECT_TRUE(HasKey(682));
}

TEST_F(Records, SecondPairingFormReportsARefusedClear)
{
    Open();
    // Refusing the last of the 17 clears still makes all 18 calls and answers 0.
    Fail("psClear", 0, 17);
    EXPECT_EQ(EX_CSR_QuillonClearPairDevice(1, 5), 0);
    EXPECT_EQ(CallNames().size(), 18u) << "every key is still cleared";
}

TEST_F(Records, SecondPairingFormRefusesCountsBeyondItsBuffer)
{
    Open();
    // Counts above 102 or below 0 are refused with no call; 102 writes a 102-word record.
    EXPECT_EQ(EX_CSR_QuillonClearPairDevice(103, 5), 0);
    EXPECT_EQ(EX_CSR_QuillonClearPairDevice(-1, 5), 0);
    EXPECT_THAT(Calls(), IsEmpty());
    EXPECT_EQ(EX_CSR_QuillonClearPairDevice(102, 5), 1);
    EXPECT_EQ(Key(691).size(), 102u);
}

}  // namespace
