/*
 * Holds the tool's whole catalogue of chip-library calls as one static table and answers lookups
 * against it. Each row pairs an export's name and --list family with its declared arguments, a
 * captureless lambda that takes each argument from an ExportCall by position and calls the library
 * function, and the rule for judging the returned int. ChipExports hands the table out for
 * listing, FindExport resolves a typed name to a row, and Succeeded turns a row's raw result into
 * success or failure. The table is built once at static initialisation and never changes, so row
 * pointers from FindExport stay valid for the whole run.
 */
#include "export_table.h"

#include <cctype>

#include "Plover.h"

namespace plovercli {

namespace {

using K = ArgumentKind;
using C = ExportCall;

// Row order is the --list order, and PrintList prints a family heading whenever the family differs
// from the row before, so rows of one family must stay together or the heading repeats. The index
// given to each accessor (Int(0), OutWord(1)) is that argument's position in the row's own list;
// the WritePSK and RAMWritePSK rows take both the item count and the items from the single kItems
// argument at index 1. Only the EX_CSR_GetPIOPort row sets a rule, and every other row keeps
// kOneIsSuccess. The tests compare these names with the library's module-definition file.
const std::vector<ChipExport> kExports = {
    // --- Connection, resets, test modes, host link (the opens are --transport) ---------
    {"EX_CSR_SetWarmReset", "connection", {}, [](C&) { return EX_CSR_SetWarmReset(); }},
    {"EX_CSR_SetColdReset", "connection", {}, [](C&) { return EX_CSR_SetColdReset(); }},
    {"EX_CSR_SetIntoTestMode", "connection", {}, [](C&) { return EX_CSR_SetIntoTestMode(); }},
    {"EX_CSR_EnterDUTMode", "connection", {}, [](C&) { return EX_CSR_EnterDUTMode(); }},
    {"EX_CSR_VMDisable", "connection", {{"disable", K::kInt}}, [](C& c) { return EX_CSR_VMDisable(c.Int(0)); }},
    {"EX_CSR_GetVMDisableStatus",
     "connection",
     {{"disabled", K::kOutInt}},
     [](C& c) { return EX_CSR_GetVMDisableStatus(c.OutInt(0)); }},
    {"EX_CSR_SetBaudRate", "connection", {{"rate", K::kInt}}, [](C& c) { return EX_CSR_SetBaudRate(c.Int(0)); }},
    {"EX_CSR_SetHostInterface",
     "connection",
     {{"link", K::kInt}},
     [](C& c) { return EX_CSR_SetHostInterface(c.Int(0)); }},
    {"EX_CSR_SetBootMode", "connection", {{"mode", K::kInt}}, [](C& c) { return EX_CSR_SetBootMode(c.Int(0)); }},
    {"EX_CSR_GetBootMode", "connection", {{"mode", K::kOutInt}}, [](C& c) { return EX_CSR_GetBootMode(c.OutInt(0)); }},

    // --- Chip identity ---------------------------------------------------------------------
    {"EX_CSR_GetChipInfo", "chip", {{"name", K::kOutText}}, [](C& c) { return EX_CSR_GetChipInfo(c.OutText(0)); }},
    {"EX_CSR_bccmdGetChipRevision",
     "chip",
     {{"revision", K::kOutWord}},
     [](C& c) { return EX_CSR_bccmdGetChipRevision(c.OutWord(0)); }},
    {"EX_CSR_bccmdGetChipVersion",
     "chip",
     {{"version", K::kOutWord}},
     [](C& c) { return EX_CSR_bccmdGetChipVersion(c.OutWord(0)); }},
    {"EX_CSR_bccmdGetChipAnaVer",
     "chip",
     {{"a", K::kOutByte}, {"b", K::kOutByte}, {"c", K::kOutByte}},
     [](C& c) { return EX_CSR_bccmdGetChipAnaVer(c.OutByte(0), c.OutByte(1), c.OutByte(2)); }},
    {"EX_CSR_teGetChipDisplayName",
     "chip",
     {{"name", K::kOutText}},
     [](C& c) { return EX_CSR_teGetChipDisplayName(c.OutText(0)); }},

    // --- Persistent store ------------------------------------------------------------------
    {"EX_CSR_ReadPSK",
     "store",
     {{"key", K::kInt}, {"count", K::kCount}, {"words", K::kOutWords}},
     [](C& c) { return EX_CSR_ReadPSK(c.Int(0), c.Count(1), c.OutWords(2)); }},
    {"EX_CSR_WritePSK",
     "store",
     {{"key", K::kInt}, {"items", K::kItems}},
     [](C& c) { return EX_CSR_WritePSK(c.Int(0), c.ItemCount(1), c.Items(1)); }},
    {"EX_CSR_RAMWritePSK",
     "store",
     {{"key", K::kInt}, {"items", K::kItems}},
     [](C& c) { return EX_CSR_RAMWritePSK(c.Int(0), c.ItemCount(1), c.Items(1)); }},
    {"EX_CSR_DeletePSK", "store", {{"key", K::kInt}}, [](C& c) { return EX_CSR_DeletePSK(c.Int(0)); }},
    {"EX_CSR_SetPSKZero",
     "store",
     {{"key", K::kInt}, {"count", K::kInt}},
     [](C& c) { return EX_CSR_SetPSKZero(c.Int(0), c.Int(1)); }},
    {"EX_CSR_MergeFile", "store", {{"path", K::kText}}, [](C& c) { return EX_CSR_MergeFile(c.Text(0)); }},

    // --- Device identity -------------------------------------------------------------------
    {"EX_CSR_GetBDAddress",
     "identity",
     {{"address", K::kOutText}},
     [](C& c) { return EX_CSR_GetBDAddress(c.OutText(0)); }},
    {"EX_CSR_SetBDAddress", "identity", {{"address", K::kText}}, [](C& c) { return EX_CSR_SetBDAddress(c.Text(0)); }},
    {"EX_CSR_ASCII2Bin",
     "identity",
     {{"text", K::kInOutText}, {"count", K::kInt}, {"value", K::kInOutInt}},
     [](C& c) { return EX_CSR_ASCII2Bin(c.InOutText(0), c.Int(1), c.InOutInt(2)); }},
    {"EX_CSR_ReadLocalName",
     "identity",
     {{"name", K::kOutText}},
     [](C& c) { return EX_CSR_ReadLocalName(c.OutText(0)); }},
    {"EX_CSR_WriteLocalName", "identity", {{"name", K::kName}}, [](C& c) { return EX_CSR_WriteLocalName(c.Name(0)); }},
    {"EX_CSR_RAMSetDUFProductID", "identity", {}, [](C&) { return EX_CSR_RAMSetDUFProductID(); }},
    // The configuration cache lives in one connection, and the tool opens one per call:
    // each row shows one step (an item needs the cache initialised and read first). The
    // store's file is the engine's own (null), as the stations pass it.
    {"EX_CSR_teConfigCacheInit",
     "identity",
     {{"database", K::kText}},
     [](C& c) { return EX_CSR_teConfigCacheInit(c.Text(0)); }},
    {"EX_CSR_teConfigCacheRead",
     "identity",
     {{"flags", K::kWord}},
     [](C& c) { return EX_CSR_teConfigCacheRead(nullptr, c.Word(0)); }},
    {"EX_CSR_teConfigCacheReadItem",
     "identity",
     {{"key", K::kText}, {"value", K::kOutText}, {"length", K::kInOutULong}},
     [](C& c) { return EX_CSR_teConfigCacheReadItem(c.Text(0), c.OutText(1), c.InOutULong(2)); }},
    {"EX_CSR_teConfigCacheWrite",
     "identity",
     {{"flags", K::kWord}},
     [](C& c) { return EX_CSR_teConfigCacheWrite(nullptr, c.Word(0)); }},
    {"EX_CSR_teConfigCacheWriteItem",
     "identity",
     {{"key", K::kText}, {"value", K::kText}},
     [](C& c) { return EX_CSR_teConfigCacheWriteItem(c.Text(0), c.Text(1)); }},

    // --- Crystal trim and radio test --------------------------------------------------------
    {"EX_CSR_GetFrequency", "radio", {{"trim", K::kOutInt}}, [](C& c) { return EX_CSR_GetFrequency(c.OutInt(0)); }},
    {"EX_CSR_AddFrequency", "radio", {}, [](C&) { return EX_CSR_AddFrequency(); }},
    {"EX_CSR_DecFrequency", "radio", {}, [](C&) { return EX_CSR_DecFrequency(); }},
    {"EX_CSR_SetCrystalTrim", "radio", {{"trim", K::kInt}}, [](C& c) { return EX_CSR_SetCrystalTrim(c.Int(0)); }},
    {"EX_CSR_SetTrimOffset", "radio", {{"offset", K::kInt}}, [](C& c) { return EX_CSR_SetTrimOffset(c.Int(0)); }},
    {"EX_CSR_SetradiotestCfgxtalFtrim",
     "radio",
     {{"trim", K::kInt}},
     [](C& c) { return EX_CSR_SetradiotestCfgxtalFtrim(c.Int(0)); }},
    {"EX_CSR_CalcXtalOffset",
     "radio",
     {{"first", K::kFloat}, {"second", K::kFloat}, {"offset", K::kOutShort}},
     [](C& c) { return EX_CSR_CalcXtalOffset(c.Float(0), c.Float(1), c.OutShort(2)); }},
    {"EX_CSR_SetRadioTxstart", "radio", {}, [](C&) { return EX_CSR_SetRadioTxstart(); }},
    {"EX_CSR_SetTxStart", "radio", {}, [](C&) { return EX_CSR_SetTxStart(); }},
    {"EX_CSR_SetXtalFreqTrim",
     "radio",
     {{"trim", K::kWord}, {"result", K::kOutShort}},
     [](C& c) { return EX_CSR_SetXtalFreqTrim(c.Word(0), c.OutShort(1)); }},

    // --- Charger, battery and analogue readings ---------------------------------------------
    {"EX_CSR_ChargeDisable", "charger", {{"disable", K::kBool}}, [](C& c) { return EX_CSR_ChargeDisable(c.Bool(0)); }},
    {"EX_CSR_SetChargeCurrent",
     "charger",
     {{"current", K::kInt}},
     [](C& c) { return EX_CSR_SetChargeCurrent(c.Int(0)); }},
    {"EX_CSR_GetChargeCurrent",
     "charger",
     {{"current", K::kOutInt}},
     [](C& c) { return EX_CSR_GetChargeCurrent(c.OutInt(0)); }},
    {"EX_CSR_SetChargeExtMode", "charger", {{"mode", K::kInt}}, [](C& c) { return EX_CSR_SetChargeExtMode(c.Int(0)); }},
    {"EX_CSR_SetChargeTrimRTrim",
     "charger",
     {{"trim", K::kInt}},
     [](C& c) { return EX_CSR_SetChargeTrimRTrim(c.Int(0)); }},
    {"EX_CSR_SetChargeTrimBC5", "charger", {{"trim", K::kInt}}, [](C& c) { return EX_CSR_SetChargeTrimBC5(c.Int(0)); }},
    {"EX_CSR_SetChargeCALCVterm",
     "charger",
     {{"vterm", K::kInt}},
     [](C& c) { return EX_CSR_SetChargeCALCVterm(c.Int(0)); }},
    {"EX_CSR_BatteryParam_SetMax", "charger", {}, [](C&) { return EX_CSR_BatteryParam_SetMax(); }},
    {"EX_CSR_BatteryParam_Des",
     "charger",
     {{"trim", K::kOutInt}},
     [](C& c) { return EX_CSR_BatteryParam_Des(c.OutInt(0)); }},
    {"EX_CSR_GetBC5BatteryVoltage",
     "charger",
     {{"voltage", K::kOutWord}},
     [](C& c) { return EX_CSR_GetBC5BatteryVoltage(c.OutWord(0)); }},
    {"EX_CSR_GetAdc",
     "charger",
     {{"channel", K::kWord}, {"value", K::kOutWord}},
     [](C& c) { return EX_CSR_GetAdc(c.Word(0), c.OutWord(1)); }},
    {"EX_CSR_GetVrefADC",
     "charger",
     {{"value", K::kOutWord}, {"extra", K::kOutByte}},
     [](C& c) { return EX_CSR_GetVrefADC(c.OutWord(0), c.OutByte(1)); }},
    {"EX_CSR_GetVrefConstant",
     "charger",
     {{"value", K::kOutWord}},
     [](C& c) { return EX_CSR_GetVrefConstant(c.OutWord(0)); }},
    {"EX_CSR_GetAIO",
     "charger",
     {{"line", K::kInt}, {"value", K::kOutWord}},
     [](C& c) { return EX_CSR_GetAIO(c.Int(0), c.OutWord(1)); }},

    // --- PIOs and LEDs ----------------------------------------------------------------------
    {"EX_CSR_GetButtonStatus",
     "pio",
     {{"port", K::kOutWord}},
     [](C& c) { return EX_CSR_GetButtonStatus(c.OutWord(0)); }},
    {"EX_CSR_GETPIO8", "pio", {{"port", K::kOutWord}}, [](C& c) { return EX_CSR_GETPIO8(c.OutWord(0)); }},
    {"EX_CSR_GetPIOPort",
     "pio",
     {{"line", K::kInt}},
     [](C& c) { return EX_CSR_GetPIOPort(c.Int(0)); },
     ResultRule::kPortWordOrFailure},
    {"EX_CSR_Set_PIO",
     "pio",
     {{"line", K::kInt}, {"on", K::kInt}},
     [](C& c) { return EX_CSR_Set_PIO(c.Int(0), c.Int(1)); }},
    {"EX_CSR_GetPIO32",
     "pio",
     {{"mask", K::kInOutULong}, {"value", K::kInOutULong}},
     [](C& c) { return EX_CSR_GetPIO32(c.InOutULong(0), c.InOutULong(1)); }},
    {"EX_CSR_Set_PIO32",
     "pio",
     {{"line", K::kInt}, {"on", K::kInt}},
     [](C& c) { return EX_CSR_Set_PIO32(c.Int(0), c.Int(1)); }},
    {"EX_CSR_SETVIA", "pio", {{"on", K::kInt}}, [](C& c) { return EX_CSR_SETVIA(c.Int(0)); }},
    {"EX_CSR_SetAudioEnable32", "pio", {}, [](C&) { return EX_CSR_SetAudioEnable32(); }},
    {"EX_CSR_LED0", "pio", {{"on", K::kInt}}, [](C& c) { return EX_CSR_LED0(c.Int(0)); }},
    {"EX_CSR_LED1", "pio", {{"on", K::kInt}}, [](C& c) { return EX_CSR_LED1(c.Int(0)); }},

    // --- Audio ------------------------------------------------------------------------------
    {"EX_CSR_RadiotestPcmLb", "audio", {}, [](C&) { return EX_CSR_RadiotestPcmLb(); }},
    {"EX_CSR_RadiotestStereoCodecLB",
     "audio",
     {{"route", K::kInt}},
     [](C& c) { return EX_CSR_RadiotestStereoCodecLB(c.Int(0)); }},
    {"EX_CSR_SetA2DPVolume", "audio", {{"on", K::kBool}}, [](C& c) { return EX_CSR_SetA2DPVolume(c.Bool(0)); }},
    {"EX_CSR_SetAudioParam", "audio", {{"mode", K::kInt}}, [](C& c) { return EX_CSR_SetAudioParam(c.Int(0)); }},

    // --- Product records and SPI lock --------------------------------------------------------
    {"EX_CSR_Set_Sec_Code",
     "records",
     {{"code1", K::kInt},
      {"code2", K::kInt},
      {"code3", K::kInt},
      {"code4", K::kInt},
      {"code5", K::kInt},
      {"code6", K::kInt},
      {"code7", K::kInt},
      {"code8", K::kInt},
      {"code9", K::kInt},
      {"code10", K::kInt},
      {"code11", K::kInt}},
     [](C& c) {
         // The eleven inputs go to the library in list order, code1 at index 0 through code11 at
         // index 10; in the tests, a code11 of 65537 set here is read back as 1 by Get_Sec_Code.
         return EX_CSR_Set_Sec_Code(c.Int(0), c.Int(1), c.Int(2), c.Int(3), c.Int(4), c.Int(5), c.Int(6), c.Int(7),
                                    c.Int(8), c.Int(9), c.Int(10));
     }},
    {"EX_CSR_Get_Sec_Code",
     "records",
     {{"code1", K::kOutInt},
      {"code2", K::kOutInt},
      {"code3", K::kOutInt},
      {"code4", K::kOutInt},
      {"code5", K::kOutInt},
      {"code6", K::kOutInt},
      {"code7", K::kOutInt},
      {"code8", K::kOutInt},
      {"code9", K::kOutInt},
      {"code10", K::kOutInt},
      {"code11", K::kOutInt}},
     [](C& c) {
         // Each of the eleven out-values sits at the same index as its named argument, so on
         // success PrintOutputs reports them as code1 to code11.
         return EX_CSR_Get_Sec_Code(c.OutInt(0), c.OutInt(1), c.OutInt(2), c.OutInt(3), c.OutInt(4), c.OutInt(5),
                                    c.OutInt(6), c.OutInt(7), c.OutInt(8), c.OutInt(9), c.OutInt(10));
     }},
    {"EX_CSR_Get_FW_Version_In_User8",
     "records",
     {{"version1", K::kOutInt},
      {"version2", K::kOutInt},
      {"version3", K::kOutInt},
      {"version4", K::kOutInt},
      {"version5", K::kOutInt},
      {"version6", K::kOutInt},
      {"version7", K::kOutInt},
      {"version8", K::kOutInt}},
     [](C& c) {
         // Eight out-values in list order, version1 at index 0; like every kOneIsSuccess row, they
         // are printed only when the export returns exactly 1.
         return EX_CSR_Get_FW_Version_In_User8(c.OutInt(0), c.OutInt(1), c.OutInt(2), c.OutInt(3), c.OutInt(4),
                                               c.OutInt(5), c.OutInt(6), c.OutInt(7));
     }},
    {"EX_CSR_ClearPairDevice", "records", {}, [](C&) { return EX_CSR_ClearPairDevice(); }},
    {"EX_CSR_QuillonClearPairDevice",
     "records",
     {{"count", K::kInt}, {"value", K::kInt}},
     [](C& c) { return EX_CSR_QuillonClearPairDevice(c.Int(0), c.Int(1)); }},
    {"EX_CSR_bccmdGetSpiLockStatus",
     "spi lock",
     {{"status", K::kOutWord}},
     [](C& c) { return EX_CSR_bccmdGetSpiLockStatus(c.OutWord(0)); }},
    {"EX_CSR_bccmdSpiLockInitiateLock", "spi lock", {}, [](C&) { return EX_CSR_bccmdSpiLockInitiateLock(); }},
    {"EX_CSR_bccmdSetSpiLockCustomerKey", "spi lock", {}, [](C&) { return EX_CSR_bccmdSetSpiLockCustomerKey(); }},
};

// The prefix every row's name begins with; sizeof counts the terminating null, so sizeof
// kExportPrefix - 1 is the 7 characters FindExport cuts off.
constexpr char kExportPrefix[] = "EX_CSR_";

// Compares two names ignoring ASCII letter case, so "getbdaddress" equals "GetBDAddress"; the
// lengths must match exactly, so a prefix or suffix match never counts.
bool SameName(const std::string& a, const std::string& b)
{
    // Unequal lengths can never match, and returning here also keeps the loop below from indexing
    // past the shorter string.
    if (a.size() != b.size()) return false;
    // Each char goes through unsigned char before std::tolower, because passing a negative char
    // value other than EOF to tolower is undefined behaviour.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Two empty strings compare equal here.
    return true;
}

}  // namespace

// Hands out the static table by reference, rows in declaration order.
const std::vector<ChipExport>& ChipExports() { return kExports; }

// Scans the rows in order and returns the first whose full name, or name with the prefix cut,
// equals the input with case ignored. For example, "setbdaddress" matches EX_CSR_SetBDAddress
// through the cut form, and "ex_csr_setbdaddress" matches it through the full form. An unknown or
// empty name returns null, which RunPloverCli reports as a usage error.
const ChipExport* FindExport(const std::string& name)
{
    for (const ChipExport& chipExport : kExports) {
        // A std::string copy lets substr cut the prefix; every name in the table starts with
        // EX_CSR_ and is longer than it, so the cut never runs past the end.
        std::string full = chipExport.name;
        if (SameName(name, full) || SameName(name, full.substr(sizeof kExportPrefix - 1))) return &chipExport;
    }
    // Reached only when no row matched in either form.
    return nullptr;
}

// Judges a raw result by the row's rule. Under kPortWordOrFailure any non-negative value counts,
// so a port word of 0x1234 (4660) is success and -1 is failure. Under kOneIsSuccess only exactly 1
// is success: 0 fails, and so would 2 or -1.
bool Succeeded(const ChipExport& chipExport, int result)
{
    return chipExport.rule == ResultRule::kPortWordOrFailure ? result >= 0 : result == 1;
}

}  // namespace plovercli
