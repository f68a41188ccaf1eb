// Chip identification: the name table, revision, version, id and display name.
#include <cstring>

#include "plover_fixture.h"

using namespace plovertest;
using ::testing::ElementsAre;

namespace {

// Groups the identity reads; each test opens the fixture's connection first.
class ChipIdentity : public PloverFixture {};

// Revisions 0x0041 and 0x00E1 give BC5, 0x0011 gives BC6 and 0x204A gives QCC5121. Every other
// revision gives "not BC5".
TEST_F(ChipIdentity, ChipNameFollowsTheRevisionAndWritesOnlyItsBytes)
{
    Open();
    struct Case {
        const char* revision;
        const char* name;
    } cases[] = {
        {"0x0041", "BC5"},     {"0x00E1", "BC5"}, {"0x0011", "BC6"},     {"0x204A", "QCC5121"},
        {"0x0022", "not BC5"}, {"0", "not BC5"},  {"0xFFFF", "not BC5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        SetProp("chip.revision", c.revision);
        char name[16];
        // The buffer is filled with 'x' so that any byte written past the name's NUL shows up.
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(EX_CSR_GetChipInfo(name), 1);
        // For example, "BC5" writes 4 bytes, so name[4] must still be 'x'. The longest name,
        // QCC5121 with its NUL, fits in the 16 bytes.
        size_t written = std::strlen(c.name) + 1;
        EXPECT_EQ(std::string(name, written), std::string(c.name, written));
        EXPECT_EQ(name[written], 'x') << "nothing beyond the text and its NUL";
    }
}

TEST_F(ChipIdentity, FailedRevisionReadWritesNoName)
{
    Open();
    // The revision read fails, so GetChipInfo returns 0 before it touches the buffer.
    Fail("bccmdGetChipRevision", 0);
    char name[16];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(EX_CSR_GetChipInfo(name), 0);
    EXPECT_EQ(name[0], 'x');
    // A null buffer is also answered with 0.
    EXPECT_EQ(EX_CSR_GetChipInfo(nullptr), 0);
}

TEST_F(ChipIdentity, ReadingsPassStraightThrough)
{
    Open();
    unsigned short revision = 0, version = 0;
    unsigned char a = 0, b = 0, c = 0;
    EXPECT_EQ(EX_CSR_bccmdGetChipRevision(&revision), 1);
    EXPECT_EQ(revision, 8266);
    EXPECT_EQ(EX_CSR_bccmdGetChipVersion(&version), 1);
    EXPECT_EQ(version, 4660);
    EXPECT_EQ(EX_CSR_bccmdGetChipAnaVer(&a, &b, &c), 1);
    EXPECT_EQ(a, 2);
    char display[1024];
    // The call passes the buffer size 1024 to the engine, as the last expected call shows.
    EXPECT_EQ(EX_CSR_teGetChipDisplayName(display), 1);
    EXPECT_STREQ(display, "QCC5141");
    EXPECT_THAT(Calls(), ElementsAre("bccmdGetChipRevision(H, &) = 1", "bccmdGetChipVersion(H, &) = 1",
                                     "bccmdGetChipAnaVer(H, &, &, &) = 1", "teGetChipDisplayName(H, 1024, &) = 1"));
}

// The whole 32-bit id travels through unsigned long unchanged, with no part cut off.
TEST_F(ChipIdentity, ChipIdArrivesWhole)
{
    CVarro_CSRTestEngine engine;
    char device[] = "1";
    ASSERT_EQ(engine.CSR_OpenUSBDevice(kTeTransportUsbDebug, device), 1);
    SetProp("chip.id", "0xFEDCBA98");
    unsigned long id = 0;
    EXPECT_EQ(engine.CSR_bccmdGetChipId(&id), 1);
    EXPECT_EQ(id, 0xFEDCBA98ul);
    engine.CSR_CloseDevice();
    // After CSR_CloseDevice the stored handle is 0, and the engine refuses that handle.
    EXPECT_EQ(engine.CSR_bccmdGetChipId(&id), 0) << "no connection: the engine refuses handle 0";
}

}  // namespace
