// The built library loaded by file name, its flat exports found by name and called.
#include <gmock/gmock.h>

#include "cstring_class.h"
#include "library_loader.h"
#include "platform.h"
#include "sim_headset_fixture.h"
#include "TestEngine.h"

using namespace stationtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using OpenUsb = int (*)(long, char*);
using NoArguments = int (*)();
using SetAddress = int (*)(const char*);
using GetAddress = int (*)(char*);
using WriteName = int (*)(CString);
using ReadPort = int (*)(unsigned short*);

// Each test starts with the built Plover library freshly loaded by file name from STATION_BIN_DIR
// on top of the simulated headset, and unloads it before the headset is torn down.
class LoadByName : public simheadset::SimHeadsetFixture {
protected:
    void SetUp() override
    {
        simheadset::SimHeadsetFixture::SetUp();
        std::string folder = platform::GetEnv("STATION_BIN_DIR");
        // An ASSERT in SetUp ends the test before its body runs, so no test body sees a null
        // library.
        ASSERT_FALSE(folder.empty()) << "STATION_BIN_DIR names the build's bin folder";
        m_path = folder + platform::kPathSeparator + SharedLibraryFileName("Plover");
        m_library = OpenSharedLibrary(m_path);
        ASSERT_NE(m_library, nullptr) << m_path << ": " << LoadError();
    }
    void TearDown() override
    {
        // The check covers a SetUp that stopped before loading and a test that closed the library
        // and failed to reopen it; the library goes before the base fixture's TearDown.
        if (m_library) CloseSharedLibrary(m_library);
        simheadset::SimHeadsetFixture::TearDown();
    }

    // Only EXPECT is used because gtest's ASSERT macros return void and cannot appear in a
    // function returning a value; a missing name yields a null pointer that callers must check, as
    // the first test does.
    template <typename Function>
    Function Export(const char* name)
    {
        void* symbol = FindExport(m_library, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<Function>(symbol);
    }

    std::string m_path;
    void* m_library = nullptr;
};

TEST_F(LoadByName, ExportsDriveTheHeadsetThroughTheEngine)
{
    auto open = Export<OpenUsb>("EX_CSR_OpenUSBDevice");
    auto close = Export<NoArguments>("EX_CSR_CloseDevice");
    auto setAddress = Export<SetAddress>("EX_CSR_SetBDAddress");
    auto getAddress = Export<GetAddress>("EX_CSR_GetBDAddress");
    auto writeName = Export<WriteName>("EX_CSR_WriteLocalName");
    // ReadLocalName has the same int(char*) shape as GetBDAddress, so that alias is reused.
    auto readName = Export<GetAddress>("EX_CSR_ReadLocalName");
    ASSERT_TRUE(open && close && setAddress && getAddress && writeName && readName);

    char device[] = "1";
    ASSERT_EQ(open(kTeTransportUsbDebug, device), 1);
    // The address goes in lowercase and comes back uppercase; 16 bytes hold its twelve digits and
    // the terminator.
    EXPECT_EQ(setAddress("00025b00a5a5"), 1);
    char address[16] = {};
    EXPECT_EQ(getAddress(address), 1);
    EXPECT_STREQ(address, "00025B00A5A5");
    EXPECT_EQ(writeName(CString("Line 4 headset")), 1);
    char name[61] = {};
    EXPECT_EQ(readName(name), 1);
    EXPECT_STREQ(name, "Line 4 headset");
    EXPECT_EQ(close(), 1);
    // The chip's item holds the bytes of 00025b00a5a5 in reverse order: 00 02 5B 00 A5 A5 is
    // stored as A5 A5 00 5B 02 00.
    EXPECT_EQ(Item("bt2:BD_ADDRESS"), "[ A5 A5 00 5B 02 00 ]");
}

TEST_F(LoadByName, ButtonStatusIsExportedUnderBothNames)
{
    auto button = Export<ReadPort>("EX_CSR_GetButtonStatus");
    auto pio8 = Export<ReadPort>("EX_CSR_GETPIO8");
    // Both names must resolve to one address, not to two functions that merely behave alike.
    EXPECT_EQ(reinterpret_cast<void*>(button), reinterpret_cast<void*>(pio8));
}

TEST_F(LoadByName, EachLoadMakesAFreshEngineObject)
{
    // Left open on purpose: unloading does not close the connection, but the next
    // load's object starts without one.
    char device[] = "1";
    ASSERT_EQ(Export<OpenUsb>("EX_CSR_OpenUSBDevice")(kTeTransportUsbDebug, device), 1);
    ASSERT_EQ(Export<NoArguments>("EX_CSR_SetWarmReset")(), 1);
    // Reloading gives a new engine object while the first object's connection to the headset stays
    // open.
    CloseSharedLibrary(m_library);
    m_library = OpenSharedLibrary(m_path);
    ASSERT_NE(m_library, nullptr);
    auto warmReset = Export<NoArguments>("EX_CSR_SetWarmReset");
    ASSERT_NE(warmReset, nullptr);
    // After this clear any journal entry must come from the new object; it has no connection, so
    // the reset answers 0 and sends nothing.
    ASSERT_TRUE(simheadset::ClearJournal());
    EXPECT_EQ(warmReset(), 0);
    EXPECT_THAT(simheadset::Journal(), IsEmpty());
}

TEST_F(LoadByName, OnlyTheLibrarysOwnInterfaceIsExported)
{
    // Neither the engine global nor an unprefixed engine method name may be found; only the EX_
    // interface is exported.
    EXPECT_EQ(FindExport(m_library, "g_pTestEngine"), nullptr);
    EXPECT_EQ(FindExport(m_library, "CSR_ReadPSK"), nullptr);
}

}  // namespace
