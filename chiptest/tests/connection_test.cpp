// Opening and closing, resets, test modes, VM control and the host link.
#include <cstring>

#include "plover_fixture.h"

using namespace plovertest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Groups the connection tests. Some open their own engine object and do not use the fixture's
// connection.
class Connection : public PloverFixture {};

TEST_F(Connection, UsbOpenPassesTheTransportAndDeviceWithFixedTimeouts)
{
    char device[] = "1";
    // The call must show transport 256, device "1", port speed 0 and the timeouts 1000 and 2000.
    ASSERT_EQ(EX_CSR_OpenUSBDevice(kTeTransportUsbDebug, device), 1);
    std::vector<std::string> calls = simheadset::Journal();
    ASSERT_EQ(calls.size(), 1u);
    // Comparing only the text before '=' keeps the test free of the handle number the open
    // returns.
    EXPECT_EQ(calls[0].substr(0, calls[0].find('=')), "openTestEngine(256, \"1\", 0, 1000, 2000) ");
}

TEST_F(Connection, AFailedOpenLeavesNoConnection)
{
    char device[] = "1";
    // With the simulator's default transport both opens fail. The SPI open asks for
    // openTestEngineDebug(1, 0, 1).
    EXPECT_EQ(EX_CSR_OpenUSBDevice(kTeTransportTrbDebug, device), 0);
    EXPECT_EQ(EX_CSR_OpenDeviceSPI(), 0);
    EXPECT_THAT(simheadset::Journal(),
                ElementsAre("openTestEngine(128, \"1\", 0, 1000, 2000) = 0", "openTestEngineDebug(1, 0, 1) = 0"));
    ASSERT_TRUE(simheadset::ClearJournal());
    // No handle was stored by the failed opens, so the checked calls return 0 without reaching the
    // engine.
    EXPECT_EQ(EX_CSR_SetWarmReset(), 0);
    EXPECT_EQ(EX_CSR_CloseDevice(), 0);
    EXPECT_THAT(simheadset::Journal(), IsEmpty());
}

TEST_F(Connection, UsbSpiPortSelectsItsMask)
{
    // The simulator accepts only the debug transport named here, so every debug open below
    // succeeds.
    ASSERT_TRUE(simheadset::EditHeadset([](HeadsetState& s) { s.transport = "debug:2"; }));
    struct Case {
        int port;
        int mask;
    } cases[] = {{0, 0x001}, {1, 0x002}, {2, 0x004}, {3, 0x008}, {4, 0x010}, {5, 0x020},
                 {6, 0x040}, {7, 0x100}, {8, 0x100}, {9, 0},     {-1, 0},    {1000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        ASSERT_TRUE(simheadset::ClearJournal());
        EXPECT_EQ(EX_CSR_OpenDeviceUSBSPI(c.port), 1) << "the engine is called whatever the mask";
        std::vector<std::string> calls = simheadset::Journal();
        ASSERT_EQ(calls.size(), 1u);
        std::string expected = "openTestEngineDebug(" + std::to_string(c.port) + ", " + std::to_string(c.mask) +
                               ", 2) = ";
        EXPECT_EQ(calls[0].substr(0, expected.size()), expected);
        // Closing each time means every case opens a fresh connection.
        EXPECT_EQ(EX_CSR_CloseDevice(), 1);
    }
}

TEST_F(Connection, OpenDeviceUsesTransportOneAndRecordsItsFailure)
{
    CVarro_CSRTestEngine engine;
    // The simulator's transport does not match yet, so the open fails. It records the fixed error
    // text and leaves the handle 0.
    EXPECT_EQ(engine.CSR_OpenDevice("COM3", 115200, 500), 0);
    EXPECT_EQ(engine.m_lastError, "Failed to initialise device.");
    EXPECT_EQ(engine.m_handle, 0u);
    ASSERT_TRUE(simheadset::EditHeadset([](HeadsetState& s) { s.transport = "1"; }));
    engine.m_lastError = "earlier";
    // Once transport "1" is accepted the open succeeds, and the call shows transport 1, the port
    // name, the speed, the timeout 500 and 0.
    EXPECT_EQ(engine.CSR_OpenDevice("COM3", 115200, 500), 1);
    EXPECT_NE(engine.m_handle, 0u);
    EXPECT_EQ(engine.m_lastError, "earlier") << "success leaves the text alone";
    std::vector<std::string> calls = simheadset::Journal();
    EXPECT_EQ(calls.back().substr(0, calls.back().find('=')), "openTestEngine(1, \"COM3\", 115200, 500, 0) ");
    EXPECT_EQ(engine.CSR_CloseDevice(), 1);
}

TEST_F(Connection, CloseForgetsTheHandleSoASecondCloseCallsNothing)
{
    Open();
    // The first close clears the handle, so the second returns 0 and makes no engine call.
    EXPECT_EQ(EX_CSR_CloseDevice(), 1);
    EXPECT_EQ(EX_CSR_CloseDevice(), 0);
    EXPECT_THAT(Calls(), ElementsAre("closeTestEngine(H) = 1"));
}

TEST_F(Connection, CheckedOperationsNeedAConnectionOthersLetTheEngineDecide)
{
    // SetWarmReset checks for a handle, while EnterDUTMode calls the engine with handle 0 and
    // passes back its refusal.
    EXPECT_EQ(EX_CSR_SetWarmReset(), 0);
    EXPECT_THAT(simheadset::Journal(), IsEmpty());
    EXPECT_EQ(EX_CSR_EnterDUTMode(), 0);
    EXPECT_THAT(simheadset::Journal(), ElementsAre("bccmdEnableDeviceConnect(0) = 0"));
}

TEST_F(Connection, ResetsUseTheirWaitValues)
{
    Open();
    CVarro_CSRTestEngine engine;
    char device[] = "1";
    ASSERT_EQ(engine.CSR_OpenUSBDevice(kTeTransportUsbDebug, device), 1);
    // Calls from this second engine show its handle number rather than H, so that number is built
    // into the expected calls.
    std::string own = std::to_string(engine.m_handle);
    ASSERT_TRUE(simheadset::ClearJournal());
    EXPECT_EQ(EX_CSR_SetWarmReset(), 1);
    EXPECT_EQ(EX_CSR_SetColdReset(), 1);
    EXPECT_EQ(engine.CSR_SetQccColdReset(), 1);
    EXPECT_EQ(engine.CSR_teReset(3), 1);
    // The warm reset waits 100. The cold reset first writes the application flag back to 0 and
    // then resets with wait 0. The QCC cold reset waits 5000, and teReset passes its argument 3
    // through.
    EXPECT_THAT(Calls(), ElementsAre("bccmdSetWarmReset(H, 100) = 1", "psWriteVmDisable(H, 0) = 1",
                                     "bccmdSetColdReset(H, 0) = 1", "bccmdSetColdReset(" + own + ", 5000) = 1",
                                     "teChipReset(" + own + ", 3) = 1"));
    engine.CSR_CloseDevice();
}

TEST_F(Connection, ColdResetIsNotSentWhenTheApplicationCannotBeReenabled)
{
    Open();
    SetProp("vm.disabled", "1");
    // If the flag cannot be written, the cold reset is never sent, and the stored flag stays 1.
    Fail("psWriteVmDisable", 0);
    EXPECT_EQ(EX_CSR_SetColdReset(), 0);
    EXPECT_THAT(CallNames(), ElementsAre("psWriteVmDisable"));
    EXPECT_EQ(Prop("vm.disabled"), "1");
}

TEST_F(Connection, TestModeRecordsWhichStepFailed)
{
    CVarro_CSRTestEngine engine;
    char device[] = "1";
    ASSERT_EQ(engine.CSR_OpenUSBDevice(kTeTransportUsbDebug, device), 1);
    ASSERT_TRUE(simheadset::ClearJournal());

    // The first step fails, so the second step is never called, and the message names the step
    // that failed.
    Fail("bccmdEnableDeviceConnect", 0);
    EXPECT_EQ(engine.CSR_SetIntoTestMode(), 0);
    EXPECT_EQ(engine.m_lastError, "<<CVarro_CSRTestEngine::SetIntoTestMode>> bccmdEnableDeviceConnect fail!!");
    EXPECT_THAT(simheadset::JournalFunctions(), ElementsAre("bccmdEnableDeviceConnect"));

    // Even status 2 from the second step counts as a failure here, unlike in the writes that
    // accept any positive status.
    Fail("bccmdEnableDeviceUnderTestMode", 2);
    EXPECT_EQ(engine.CSR_SetIntoTestMode(), 0);
    EXPECT_EQ(engine.m_lastError, "<<CVarro_CSRTestEngine::SetIntoTestMode>> bccmdEnableDeviceUnderTestMode fail!!");

    // The text is emptied so the next checks can show whether anything writes to it.
    engine.m_lastError = "";
    EXPECT_EQ(engine.CSR_SetIntoTestMode(), 1);
    EXPECT_EQ(Prop("mode"), "dut");
    Fail("bccmdEnableDeviceUnderTestMode", 0);
    EXPECT_EQ(engine.CSR_EnterDUTMode(), 0);
    EXPECT_EQ(engine.m_lastError, "") << "EnterDUTMode records nothing";
    engine.CSR_CloseDevice();
}

TEST_F(Connection, VmDisableWritesAFlagAndReportsAnyNonZeroByteAsOne)
{
    Open();
    // Any non-zero argument is written as flag 1.
    EXPECT_EQ(EX_CSR_VMDisable(5), 1);
    EXPECT_EQ(EX_CSR_VMDisable(0), 1);
    EXPECT_THAT(Calls(), ElementsAre("psWriteVmDisable(H, 1) = 1", "psWriteVmDisable(H, 0) = 1"));
    for (const char* flag : {"0", "1", "7", "255"}) {
        SCOPED_TRACE(flag);
        SetProp("vm.disabled", flag);
        int disabled = -1;
        EXPECT_EQ(EX_CSR_GetVMDisableStatus(&disabled), 1);
        // Any non-zero stored byte, up to 255, is reported as 1.
        EXPECT_EQ(disabled, std::strcmp(flag, "0") == 0 ? 0 : 1);
    }
    int untouched = -1;
    Fail("psReadVmDisable", 0);
    EXPECT_EQ(EX_CSR_GetVMDisableStatus(&untouched), 0);
    EXPECT_EQ(untouched, -1);
}

TEST_F(Connection, HostLinkKeysAreWrittenAsOneWord)
{
    Open();
    EXPECT_EQ(EX_CSR_SetBaudRate(0), 1);
    // Key 446 always gets 472, whatever rate is asked for.
    EXPECT_EQ(Key(446), std::vector<uint16_t>{472}) << "115 200 baud whatever the argument";
    EXPECT_EQ(EX_CSR_SetBaudRate(9600), 1);
    EXPECT_EQ(Key(446), std::vector<uint16_t>{472});
    // 0x10003 is stored as 3, so only the low 16 bits reach key 505.
    EXPECT_EQ(EX_CSR_SetHostInterface(0x10003), 1);
    EXPECT_EQ(Key(505), std::vector<uint16_t>{3});
    EXPECT_EQ(EX_CSR_SetBootMode(2), 1);
    EXPECT_EQ(Key(973), std::vector<uint16_t>{2});
    EXPECT_THAT(Calls(), ElementsAre("psWrite(H, 446, 1, 1) = 1", "psWrite(H, 446, 1, 1) = 1",
                                     "psWrite(H, 505, 1, 1) = 1", "psWrite(H, 973, 1, 1) = 1"));
}

TEST_F(Connection, BootModeIsReadFromItsKey)
{
    Open();
    SetKey(973, {0xFFFE});
    int mode = -1;
    EXPECT_EQ(EX_CSR_GetBootMode(&mode), 1);
    // The word 0xFFFE arrives as 65534, not as a negative number.
    EXPECT_EQ(mode, 0xFFFE);
    EXPECT_THAT(Calls(), ElementsAre("psRead(H, 973, 1, 1) = 1"));
    mode = -1;
    Fail("psRead", 0);
    EXPECT_EQ(EX_CSR_GetBootMode(&mode), 0);
    EXPECT_EQ(mode, -1);
}

TEST_F(Connection, ACopySharesTheConnectionAndDestroyingItClosesNothing)
{
    CVarro_CSRTestEngine original;
    char device[] = "1";
    ASSERT_EQ(original.CSR_OpenUSBDevice(kTeTransportUsbDebug, device), 1);
    original.m_lastError = "kept";
    {
        // Copying and assigning both copy the handle and the error text, so every copy drives the
        // same connection.
        CVarro_CSRTestEngine copy(original);
        EXPECT_EQ(copy.m_handle, original.m_handle);
        EXPECT_EQ(copy.m_lastError, "kept");
        CVarro_CSRTestEngine assigned;
        assigned = original;
        EXPECT_EQ(assigned.m_handle, original.m_handle);
        EXPECT_EQ(assigned.CSR_SetWarmReset(), 1);
    }
    // The copies' destructors did not close the handle, so the original can still reset and close
    // it.
    EXPECT_EQ(original.CSR_SetWarmReset(), 1) << "the copies' destruction left the connection open";
    EXPECT_EQ(original.CSR_CloseDevice(), 1);
}

TEST_F(Connection, EngineVersionNeedsNoConnection)
{
    CVarro_CSRTestEngine engine;
    char version[256] = {};
    // A version text comes back without any connection, and a null buffer is still answered with
    // 1.
    EXPECT_EQ(engine.CSR_GetEngineVersion(version), 1);
    EXPECT_STRNE(version, "");
    EXPECT_EQ(engine.CSR_GetEngineVersion(nullptr), 1);
}

}  // namespace
