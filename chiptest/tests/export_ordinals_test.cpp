// Station programs may bind Plover's flat exports by ordinal instead of by name: each
// ordinal must lead to the very function its name does. The table is the library's
// published interface, written out here rather than taken from Plover.def, so that a
// renumbered or dropped entry in the module definition is caught.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform.h"

namespace {

// One row of the published table: an ordinal and the exported name it must lead to.
struct FlatExport {
    int ordinal;
    const char* name;
};

// The missing ordinals 10, 20, 35, 36, 39 to 43, 45 and 47 to 50 are exactly the ones listed in
// kClassMemberOrdinals.
const FlatExport kFlatExports[] = {
    {1, "EX_CSR_OpenUSBDevice"},
    {2, "EX_CSR_OpenDeviceSPI"},
    {3, "EX_CSR_CloseDevice"},
    {4, "EX_CSR_SetWarmReset"},
    {5, "EX_CSR_LED0"},
    {6, "EX_CSR_LED1"},
    {7, "EX_CSR_GetBDAddress"},
    {8, "EX_CSR_SetBDAddress"},
    {9, "EX_CSR_ASCII2Bin"},
    {11, "EX_CSR_GetButtonStatus"},
    {12, "EX_CSR_VMDisable"},
    {13, "EX_CSR_GetVMDisableStatus"},
    {14, "EX_CSR_SetIntoTestMode"},
    {15, "EX_CSR_GetFrequency"},
    {16, "EX_CSR_AddFrequency"},
    {17, "EX_CSR_DecFrequency"},
    {18, "EX_CSR_SetBaudRate"},
    {19, "EX_CSR_SetHostInterface"},
    {21, "EX_CSR_GetAIO"},
    {22, "EX_CSR_Set_Sec_Code"},
    {23, "EX_CSR_Get_Sec_Code"},
    {24, "EX_CSR_Set_PIO"},
    {25, "EX_CSR_RadiotestPcmLb"},
    {26, "EX_CSR_RadiotestStereoCodecLB"},
    {27, "EX_CSR_OpenDevice"},
    {28, "EX_CSR_SetRadioTxstart"},
    {29, "EX_CSR_SetradiotestCfgxtalFtrim"},
    {30, "EX_CSR_BatteryParam_SetMax"},
    {31, "EX_CSR_BatteryParam_Des"},
    {32, "EX_CSR_SetCrystalTrim"},
    {33, "EX_CSR_Set_PIO32"},
    {34, "EX_CSR_Get_FW_Version_In_User8"},
    {37, "EX_CSR_GetPIOPort"},
    {38, "EX_CSR_SetAudioParam"},
    {44, "EX_CSR_SETVIA"},
    {46, "EX_CSR_GETPIO8"},
    {51, "EX_CSR_ClearPairDevice"},
    {52, "EX_CSR_SetTrimOffset"},
    {53, "EX_CSR_SetTxStart"},
    {54, "EX_CSR_CalcXtalOffset"},
    {55, "EX_CSR_GetVrefADC"},
    {56, "EX_CSR_GetVrefConstant"},
    {57, "EX_CSR_GetAdc"},
    {58, "EX_CSR_GetChipInfo"},
    {59, "EX_CSR_GetPIO32"},
    {60, "EX_CSR_SetAudioEnable32"},
    {61, "EX_CSR_MergeFile"},
    {62, "EX_CSR_SetBootMode"},
    {63, "EX_CSR_GetBootMode"},
    {64, "EX_CSR_DeletePSK"},
    {65, "EX_CSR_SetPSKZero"},
    {66, "EX_CSR_SetColdReset"},
    {67, "EX_CSR_EnterDUTMode"},
    {68, "EX_CSR_SetChargeCurrent"},
    {69, "EX_CSR_SetChargeExtMode"},
    {70, "EX_CSR_SetChargeTrimRTrim"},
    {71, "EX_CSR_SetChargeCALCVterm"},
    {72, "EX_CSR_SetA2DPVolume"},
    {73, "EX_CSR_ReadPSK"},
    {74, "EX_CSR_WritePSK"},
    {75, "EX_CSR_ChargeDisable"},
    {76, "EX_CSR_GetChargeCurrent"},
    {77, "EX_CSR_GetBC5BatteryVoltage"},
    {78, "EX_CSR_QuillonClearPairDevice"},
    {79, "EX_CSR_RAMSetDUFProductID"},
    {80, "EX_CSR_WriteLocalName"},
    {81, "EX_CSR_ReadLocalName"},
    {82, "EX_CSR_OpenDeviceUSBSPI"},
    {83, "EX_CSR_SetChargeTrimBC5"},
    {84, "EX_CSR_RAMWritePSK"},
    {85, "EX_CSR_bccmdGetSpiLockStatus"},
    {86, "EX_CSR_bccmdSpiLockInitiateLock"},
    {87, "EX_CSR_bccmdSetSpiLockCustomerKey"},
    {88, "EX_CSR_bccmdGetChipRevision"},
    {89, "EX_CSR_bccmdGetChipVersion"},
    {90, "EX_CSR_bccmdGetChipAnaVer"},
    {91, "EX_CSR_teGetChipDisplayName"},
    {92, "EX_CSR_SetXtalFreqTrim"},
    {93, "EX_CSR_teConfigCacheInit"},
    {94, "EX_CSR_teConfigCacheRead"},
    {95, "EX_CSR_teConfigCacheReadItem"},
    {96, "EX_CSR_teConfigCacheWrite"},
    {97, "EX_CSR_teConfigCacheWriteItem"},
};

// Ordinals up to 91 that the class's own exported members hold.
const int kClassMemberOrdinals[] = {10, 20, 35, 36, 39, 40, 41, 42, 43, 45, 47, 48, 49, 50};

// GetProcAddress reads a name pointer whose value fits in the low 16 bits as an ordinal, so the
// number is passed through ULONG_PTR as that pointer value.
FARPROC ByOrdinal(HMODULE library, int ordinal)
{
    return GetProcAddress(library, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
}

// Loads Plover.dll from the folder named by STATION_BIN_DIR. A failed ASSERT in SetUp ends the
// test before its body runs, and TearDown frees the library only if it was loaded.
class ExportOrdinals : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string folder = platform::GetEnv("STATION_BIN_DIR");
        ASSERT_FALSE(folder.empty()) << "STATION_BIN_DIR names the build's bin folder";
        std::string path = folder + "\\Plover.dll";
        m_library = LoadLibraryA(path.c_str());
        ASSERT_NE(m_library, nullptr) << path << ": error " << GetLastError();
    }
    void TearDown() override
    {
        if (m_library) FreeLibrary(m_library);
    }

    HMODULE m_library = nullptr;
};

TEST_F(ExportOrdinals, EachOrdinalLeadsToTheFunctionOfItsName)
{
    for (const FlatExport& entry : kFlatExports) {
        SCOPED_TRACE(entry.name);
        // The name must resolve on its own, so a dropped name fails here rather than being
        // compared as null.
        FARPROC byName = GetProcAddress(m_library, entry.name);
        FARPROC byOrdinal = ByOrdinal(m_library, entry.ordinal);
        ASSERT_NE(byName, nullptr);
        // An ordinal that was renumbered or removed gives a different address or null, and that
        // makes this comparison fail.
        EXPECT_EQ(reinterpret_cast<void*>(byOrdinal), reinterpret_cast<void*>(byName)) << "ordinal " << entry.ordinal;
    }
}

TEST_F(ExportOrdinals, TheClassOrdinalsLeadToNoFlatExport)
{
    // Collects the address of every flat export so that each class ordinal can be checked against
    // all of them.
    std::set<void*> flat;
    for (const FlatExport& entry : kFlatExports)
        flat.insert(reinterpret_cast<void*>(GetProcAddress(m_library, entry.name)));
    for (int ordinal : kClassMemberOrdinals) {
        void* member = reinterpret_cast<void*>(ByOrdinal(m_library, ordinal));
        // A null result means no export holds that ordinal. It is reported separately, because a
        // null would otherwise pass the check below whenever every flat name resolves.
        EXPECT_NE(member, nullptr) << "ordinal " << ordinal << " is left free";
        EXPECT_EQ(flat.count(member), 0u) << "ordinal " << ordinal << " leads to a flat export";
    }
}

}  // namespace
