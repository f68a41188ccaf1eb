#include "library_bench.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "platform.h"

namespace trimstation {

namespace {

constexpr int kPloverOk = 1;
constexpr int kHeronOk = 0;
// The value Heron gives for a CW measurement that caught nothing.
constexpr float kNoMeasurement = 999.0f;
// Heron's analyser mode for the set-up before the CW measurement: automatic detection,
// which needs no packet type or address.
constexpr int kAutomaticAnalysis = 1;
constexpr int kTrimWordSpan = 0x10000;
// The engine's display name of a chip fills at most this much, its NUL included.
constexpr size_t kDisplayNameSize = 1024;
// The QCC family's trim items and the update station's database; an item's text is read
// into a buffer of this size, as the update station reads it.
const char kFreqTrimItem[] = "curator3:XtalFreqTrim";
const char kLoadCapacitanceItem[] = "curator3:XtalLoadCapacitance";
const char kDefaultDatabase[] = "hydracore_config.sdb:QCC514X_CONFIG";
constexpr size_t kItemSize = 128;
constexpr long kMaxLoadCapacitance = 31;
const char kQccPrefix[] = "QCC";
const char kBlueCorePrefix[] = "BlueCore";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string Trim(const std::string& text)
{
    const char* const blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The port the tester names in its error queue as the holder of a refused lock ("user
// lock held by port 2"); 0 when it names none.
int LockHoldingPort(const std::string& testerErrors)
{
    static const char kHeldBy[] = "held by port ";
    const size_t at = testerErrors.find(kHeldBy);
    if (at == std::string::npos) return 0;
    const char* digits = testerErrors.c_str() + at + sizeof kHeldBy - 1;
    char* end = nullptr;
    const long port = std::strtol(digits, &end, 10);
    return end != digits && port >= 1 && port <= 4 ? static_cast<int>(port) : 0;
}

// A number as the engine shows an item: decimal (a leading 0 is no octal mark), or
// hexadecimal after 0x, with a sign.
bool ParseItemNumber(const char* text, long& value)
{
    const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
    const int base = (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ? 16 : 10;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, base);
    return end != text && *end == '\0' && errno == 0;
}

template <typename Function>
bool Bind(const SharedLibrary& library, const char* name, Function& function, std::string& why)
{
    function = reinterpret_cast<Function>(library.Find(name));
    if (!function) why = std::string("export ") + name + " not found";
    return function != nullptr;
}

}  // namespace

bool StationLibraries::Load(const std::string& folder, std::string& why)
{
    if (!plover.Load("Plover", folder, why) || !heron.Load("Heron", folder, why)) return false;
    return Bind(plover, "EX_CSR_OpenUSBDevice", openUsbDevice, why) &&
           Bind(plover, "EX_CSR_OpenDeviceSPI", openDeviceSpi, why) &&
           Bind(plover, "EX_CSR_OpenDeviceUSBSPI", openDeviceUsbSpi, why) &&
           Bind(plover, "EX_CSR_OpenDevice", openDevice, why) && Bind(plover, "EX_CSR_CloseDevice", closeDevice, why) &&
           Bind(plover, "EX_CSR_GetBDAddress", getBdAddress, why) &&
           Bind(plover, "EX_CSR_GetFrequency", getFrequency, why) &&
           Bind(plover, "EX_CSR_SetCrystalTrim", setCrystalTrim, why) &&
           Bind(plover, "EX_CSR_SetradiotestCfgxtalFtrim", setRadioTestTrim, why) &&
           Bind(plover, "EX_CSR_SetRadioTxstart", startRadioTx, why) &&
           Bind(plover, "EX_CSR_SetWarmReset", warmReset, why) &&
           Bind(plover, "EX_CSR_CalcXtalOffset", calcXtalOffset, why) &&
           Bind(plover, "EX_CSR_teGetChipDisplayName", chipDisplayName, why) &&
           Bind(plover, "EX_CSR_SetXtalFreqTrim", setLiveTrim, why) &&
           Bind(plover, "EX_CSR_teConfigCacheInit", configCacheInit, why) &&
           Bind(plover, "EX_CSR_teConfigCacheRead", configCacheRead, why) &&
           Bind(plover, "EX_CSR_teConfigCacheReadItem", configCacheReadItem, why) &&
           Bind(plover, "EX_CSR_teConfigCacheWrite", configCacheWrite, why) &&
           Bind(plover, "EX_CSR_teConfigCacheWriteItem", configCacheWriteItem, why) &&
           Bind(heron, "MT8870A_fnConnet", connect, why) && Bind(heron, "MT8870A_fnDisConnet", disconnect, why) &&
           Bind(heron, "MT8870A_BT_fnMeasureOffset", measureOffset, why) &&
           Bind(heron, "MT8870A_fnConnetLockWait", connectLockWait, why) &&
           Bind(heron, "MT8870A_fnLastFault", lastFault, why) && Bind(heron, "MT8870A_fnIdentity", identity, why);
}

ChipFamily FamilyOfChip(const std::string& displayName)
{
    if (StartsWith(displayName, kQccPrefix)) return ChipFamily::kQcc;
    if (StartsWith(displayName, kBlueCorePrefix)) return ChipFamily::kBlueCore;
    return ChipFamily::kUnknown;
}

LibraryBench::LibraryBench(const StationLibraries& libraries, const HeadsetSpec& headset, const TesterSettings& tester,
                           const TrimRange& range, const ChipSettings& chip)
    : m_libraries(libraries), m_headset(headset), m_tester(tester), m_range(range), m_chip(chip)
{
    if (m_chip.configDatabase.empty())
        m_chip.configDatabase = platform::CurrentDirectory() + platform::kPathSeparator + kDefaultDatabase;
    if (!m_headset.tester.empty()) m_tester.address = m_headset.tester;
}

LibraryBench::~LibraryBench()
{
    DisconnectTester();
    CloseHeadset();
}

bool LibraryBench::ApplyEnvironment(std::string& why)
{
    if (!m_environmentApplied) {
        m_environmentApplied = true;
        for (const auto& variable : m_headset.environment) {
            if (!platform::SetEnv(variable.first.c_str(), variable.second)) {
                m_environmentWhy = "environment variable " + variable.first + " could not be set";
                break;
            }
        }
    }
    why = m_environmentWhy;
    return m_environmentWhy.empty();
}

bool LibraryBench::OpenHeadset(std::string& why)
{
    if (!ApplyEnvironment(why)) return false;
    const DeviceAddress& device = m_headset.device;
    int status = 0;
    switch (device.kind) {
    case DeviceKind::kUsb: {
        std::string name = device.name;
        status = m_libraries.openUsbDevice(device.transport, &name[0]);
        break;
    }
    case DeviceKind::kSpi: status = m_libraries.openDeviceSpi(); break;
    case DeviceKind::kUsbSpi: status = m_libraries.openDeviceUsbSpi(device.port); break;
    case DeviceKind::kPort:
        status = m_libraries.openDevice(device.name.c_str(), device.dataRate, device.retryTimeout);
        break;
    }
    if (status != kPloverOk) {
        why = "no chip answers on " + m_headset.deviceText;
        return false;
    }
    m_open = true;
    return true;
}

void LibraryBench::CloseHeadset()
{
    if (m_open) m_libraries.closeDevice();
    m_open = false;
    m_cacheInitialised = false;
}

void LibraryBench::BeginConnectTester()
{
    if (m_connectBegun) return;
    m_connectBegun = true;
    std::string why;
    if (!ApplyEnvironment(why) || m_tester.address.empty()) return;  // ConnectTester says why
    // The handle comes even when the connect fails, and only the disconnect frees it.
    auto connect = [this] { m_connectStatus = Connect(&m_handle); };
    try {
        m_connecting = std::thread(connect);
    } catch (const std::system_error&) {
        connect();  // no thread to spare: connect before the chip opens instead
    }
}

int LibraryBench::Connect(MT8870A_HANDLE* handle) const
{
    const int lockWaitMs = static_cast<int>(std::lround(m_tester.lockWaitSeconds * 1000.0));
    return m_libraries.connectLockWait(m_tester.address.c_str(), m_headset.rfPort, m_tester.shared, lockWaitMs, handle);
}

void LibraryBench::WaitForConnect()
{
    if (m_connecting.joinable()) m_connecting.join();
}

bool LibraryBench::ConnectTester(std::string& why)
{
    BeginConnectTester();
    WaitForConnect();
    m_testerIdentity.clear();
    if (!ApplyEnvironment(why)) return false;
    if (m_tester.address.empty()) {
        why = "no tester address";
        return false;
    }
    if (m_connectStatus != kHeronOk) {
        why = "no answer from the tester at " + m_tester.address + " (RF port " + std::to_string(m_headset.rfPort) +
              ")";
        return false;
    }
    // For the run record only: a tester that does not say who it is still measures.
    CString identity;
    if (m_libraries.identity(m_handle, &identity) == kHeronOk) m_testerIdentity = Trim(identity.GetString());
    return true;
}

void LibraryBench::DisconnectTester()
{
    WaitForConnect();
    if (m_handle) m_libraries.disconnect(m_handle);
    m_handle = nullptr;
    // A link that broke inside a measurement leaves the lock it held on the tester, and
    // the other stations would wait for it in vain. A connect in shared mode ends by
    // releasing every user lock of its port, so one connect and disconnect mends it.
    if (m_measurementFailed && m_tester.shared && !m_tester.address.empty()) {
        MT8870A_HANDLE mending = nullptr;
        Connect(&mending);
        if (mending) m_libraries.disconnect(mending);
    }
    m_measurementFailed = false;
    m_connectBegun = false;
    m_connectStatus = kHeronOk;
}

bool LibraryBench::ReadAddress(std::string& address, std::string& why)
{
    char text[16] = {};
    if (m_libraries.getBdAddress(text) != kPloverOk) {
        why = "EX_CSR_GetBDAddress failed";
        return false;
    }
    address = text;
    m_address = address;
    return true;
}

bool LibraryBench::PlaceChip(std::string& store, std::string& why)
{
    std::string name(kDisplayNameSize, '\0');
    if (m_libraries.chipDisplayName(&name[0]) != kPloverOk) {
        why = "EX_CSR_teGetChipDisplayName failed";
        return false;
    }
    name.resize(name.find('\0'));
    m_family = FamilyOfChip(name);
    switch (m_family) {
    case ChipFamily::kQcc: store = std::string(kFreqTrimItem) + " (" + name + ")"; return true;
    case ChipFamily::kBlueCore: store = "key 502 (" + name + ")"; return true;
    case ChipFamily::kUnknown: break;
    }
    why = "chip \"" + name + "\" is of no family whose trim this station knows (QCC or BlueCore)";
    return false;
}

bool LibraryBench::SearchStoresTrim() const { return m_family == ChipFamily::kQcc && m_chip.stepsByReset; }

// The cache is initialised once per connection and read again before every use: a reset
// or another program may have changed the store since.
bool LibraryBench::LoadConfigCache(std::string& why)
{
    if (!m_cacheInitialised) {
        if (m_libraries.configCacheInit(m_chip.configDatabase.c_str()) != kPloverOk) {
            why = "EX_CSR_teConfigCacheInit failed on " + m_chip.configDatabase;
            return false;
        }
        m_cacheInitialised = true;
    }
    if (m_libraries.configCacheRead(nullptr, 0) != kPloverOk) {
        why = "EX_CSR_teConfigCacheRead failed";
        return false;
    }
    return true;
}

bool LibraryBench::ReadConfigItem(const char* key, long& value, std::string& why)
{
    char text[kItemSize] = {};
    unsigned long length = sizeof text;
    if (m_libraries.configCacheReadItem(key, text, &length) != kPloverOk) {
        why = std::string("EX_CSR_teConfigCacheReadItem failed on ") + key;
        return false;
    }
    text[sizeof text - 1] = '\0';
    if (!ParseItemNumber(text, value)) {
        why = std::string(key) + " holds \"" + text + "\", not a number";
        return false;
    }
    return true;
}

// The items in the update station's text form: the capacitance in decimal as it was
// read, the frequency trim as a signed decimal; one commit, then a reset that loads them.
bool LibraryBench::StoreConfigTrim(int trim, std::string& why)
{
    if (!LoadConfigCache(why)) return false;
    const std::string capacitance = std::to_string(m_capacitance);
    const std::string frequency = std::to_string(trim);
    if (m_libraries.configCacheWriteItem(kLoadCapacitanceItem, capacitance.c_str()) != kPloverOk ||
        m_libraries.configCacheWriteItem(kFreqTrimItem, frequency.c_str()) != kPloverOk)
    {
        why = "EX_CSR_teConfigCacheWriteItem failed";
        return false;
    }
    if (m_libraries.configCacheWrite(nullptr, 0) != kPloverOk) {
        why = "EX_CSR_teConfigCacheWrite failed";
        return false;
    }
    return ResetHeadset(why);
}

bool LibraryBench::ReadStoredTrim(int& trim, std::string& why)
{
    if (m_family == ChipFamily::kQcc) {
        long capacitance = 0, frequency = 0;
        if (!LoadConfigCache(why) || !ReadConfigItem(kLoadCapacitanceItem, capacitance, why) ||
            !ReadConfigItem(kFreqTrimItem, frequency, why))
            return false;
        if (capacitance < 0 || capacitance > kMaxLoadCapacitance) {
            why = std::string(kLoadCapacitanceItem) + " holds " + std::to_string(capacitance) + ", beyond 0 to 31";
            return false;
        }
        if (frequency < -kTrimWordSpan / 2 || frequency >= kTrimWordSpan / 2) {
            why = std::string(kFreqTrimItem) + " holds " + std::to_string(frequency) + ", beyond a word";
            return false;
        }
        m_capacitance = capacitance;
        trim = static_cast<int>(frequency);
        return true;
    }
    int word = 0;
    if (m_libraries.getFrequency(&word) != kPloverOk) {
        why = "EX_CSR_GetFrequency failed";
        return false;
    }
    // The store keeps one 16-bit word; a range below zero reads it as signed.
    trim = (m_range.min < 0 && word >= kTrimWordSpan / 2) ? word - kTrimWordSpan : word;
    return true;
}

bool LibraryBench::StoreTrim(int trim, std::string& why)
{
    if (m_family == ChipFamily::kQcc) {
        if (m_capacitance < 0) {
            why = "the load capacitance to keep was never read";
            return false;
        }
        return StoreConfigTrim(trim, why);
    }
    if (m_libraries.setCrystalTrim(trim) != kPloverOk) {
        why = "EX_CSR_SetCrystalTrim failed";
        return false;
    }
    return true;
}

bool LibraryBench::ResetHeadset(std::string& why)
{
    if (m_libraries.warmReset() != kPloverOk) {
        why = "EX_CSR_SetWarmReset failed";
        return false;
    }
    return true;
}

bool LibraryBench::StartCarrier(std::string& why)
{
    if (m_libraries.startRadioTx() != kPloverOk) {
        why = "EX_CSR_SetRadioTxstart failed";
        return false;
    }
    return true;
}

bool LibraryBench::ApplyTestTrim(int trim, std::string& why)
{
    if (m_family == ChipFamily::kQcc) {
        if (m_chip.stepsByReset) return StoreTrim(trim, why) && StartCarrier(why);
        // The live trim: at once, no reset; the chip forgets it at its next reset.
        short applied = 0;
        if (m_libraries.setLiveTrim(static_cast<unsigned short>(trim), &applied) != kPloverOk) {
            why = "EX_CSR_SetXtalFreqTrim failed";
            return false;
        }
        if (applied != trim) {
            why = "EX_CSR_SetXtalFreqTrim applied trim " + std::to_string(applied) + ", not " + std::to_string(trim);
            return false;
        }
        return true;
    }
    if (m_libraries.setRadioTestTrim(trim) != kPloverOk) {
        why = "EX_CSR_SetradiotestCfgxtalFtrim failed";
        return false;
    }
    return true;
}

bool LibraryBench::MeasureOffset(double& offsetHz, std::string& why)
{
    if (!m_handle) {
        why = "no tester connected";
        return false;
    }
    float offset = kNoMeasurement;
    CString failure;
    const int status = m_libraries.measureOffset(m_handle, kAutomaticAnalysis, 0, m_tester.carrierMHz, 0.0f, 0, 0, 0, 0,
                                                 CString(m_address.c_str()), m_tester.lossDb, m_tester.cwLevelDbm,
                                                 m_tester.carrierMHz, &offset, &failure);
    if (status != kHeronOk) {
        m_measurementFailed = true;
        why = failure.IsEmpty() ? std::string("MT8870A_BT_fnMeasureOffset failed") : std::string(failure.GetString());
        return false;
    }
    if (offset == kNoMeasurement || !std::isfinite(offset)) {
        why = MeasurementFault();
        return false;
    }
    offsetHz = offset;
    m_measurementTimes.push_back(platform::UtcNow().unixMs);
    return true;
}

std::string LibraryBench::MeasurementFault()
{
    int fault = MT8870A_FAULT_NONE;
    CString testerErrors;
    if (m_libraries.lastFault(m_handle, &fault, &testerErrors) != kHeronOk) fault = MT8870A_FAULT_NONE;
    switch (fault) {
    case MT8870A_FAULT_LOCK_REFUSED: {
        // Nothing of this station's is held on the tester: no connect is needed to mend it.
        const int port = LockHoldingPort(testerErrors.GetString());
        if (port > 0) return "the tester's RF lock is held by port " + std::to_string(port);
        return "the tester refused the lock";
    }
    case MT8870A_FAULT_LINK_CLOSED:
        m_measurementFailed = true;
        return "no answer from the tester at " + m_tester.address;
    default:
        // A measurement cut short may have left its lock held on the tester.
        m_measurementFailed = true;
        return "the tester caught no carrier (it read 999)";
    }
}

// The engine works the correction out from the nominal and the measured carrier, in MHz;
// it needs no open connection.
bool LibraryBench::EstimateTrimCorrection(double offsetHz, int& steps)
{
    short correction = 0;
    const float measuredMHz = static_cast<float>(static_cast<double>(m_tester.carrierMHz) + offsetHz / 1e6);
    if (m_libraries.calcXtalOffset(m_tester.carrierMHz, measuredMHz, &correction) != kPloverOk) return false;
    steps = correction;
    return true;
}

}  // namespace trimstation
