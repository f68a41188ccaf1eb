#include "library_bench.h"

#include <cmath>
#include <system_error>

#include "platform.h"

namespace trimstation {

namespace {

constexpr int kPloverOk = 1;
constexpr int kHeronOk = 0;
// The radio test's fixed carrier: 2441 MHz, the middle of the band.
constexpr float kCarrierMHz = 2441.0f;
// The value Heron gives for a CW measurement that caught nothing.
constexpr float kNoMeasurement = 999.0f;
// Heron's analyser mode for the set-up before the CW measurement: automatic detection,
// which needs no packet type or address.
constexpr int kAutomaticAnalysis = 1;
constexpr int kTrimWordSpan = 0x10000;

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
           Bind(heron, "MT8870A_fnConnet", connect, why) && Bind(heron, "MT8870A_fnDisConnet", disconnect, why) &&
           Bind(heron, "MT8870A_BT_fnMeasureOffset", measureOffset, why);
}

LibraryBench::LibraryBench(const StationLibraries& libraries, const HeadsetSpec& headset, const TesterSettings& tester,
                           const TrimRange& range)
    : m_libraries(libraries), m_headset(headset), m_tester(tester), m_range(range)
{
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
}

void LibraryBench::BeginConnectTester()
{
    if (m_connectBegun) return;
    m_connectBegun = true;
    std::string why;
    if (!ApplyEnvironment(why) || m_tester.address.empty()) return;  // ConnectTester says why
    // The handle comes even when the connect fails, and only the disconnect frees it.
    auto connect = [this] {
        m_connectStatus = m_libraries.connect(m_tester.address.c_str(), m_headset.rfPort, m_tester.shared, &m_handle);
    };
    try {
        m_connecting = std::thread(connect);
    } catch (const std::system_error&) {
        connect();  // no thread to spare: connect before the chip opens instead
    }
}

void LibraryBench::WaitForConnect()
{
    if (m_connecting.joinable()) m_connecting.join();
}

bool LibraryBench::ConnectTester(std::string& why)
{
    BeginConnectTester();
    WaitForConnect();
    if (!ApplyEnvironment(why)) return false;
    if (m_tester.address.empty()) {
        why = "no tester address";
        return false;
    }
    if (m_connectStatus != kHeronOk) {
        why = "no tester at " + m_tester.address + " port " + std::to_string(m_headset.rfPort);
        return false;
    }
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
        m_libraries.connect(m_tester.address.c_str(), m_headset.rfPort, true, &mending);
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

bool LibraryBench::ReadStoredTrim(int& trim, std::string& why)
{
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
    const int status = m_libraries.measureOffset(m_handle, kAutomaticAnalysis, 0, kCarrierMHz, 0.0f, 0, 0, 0, 0,
                                                 CString(m_address.c_str()), m_tester.lossDb, m_tester.cwLevelDbm,
                                                 kCarrierMHz, &offset, &failure);
    if (status != kHeronOk || offset == kNoMeasurement || !std::isfinite(offset)) m_measurementFailed = true;
    if (status != kHeronOk) {
        why = failure.IsEmpty() ? std::string("MT8870A_BT_fnMeasureOffset failed") : std::string(failure.GetString());
        return false;
    }
    if (offset == kNoMeasurement || !std::isfinite(offset)) {
        why = "the tester caught no carrier (it read 999)";
        return false;
    }
    offsetHz = offset;
    return true;
}

// The engine works the correction out from the nominal and the measured carrier, in MHz;
// it needs no open connection.
bool LibraryBench::EstimateTrimCorrection(double offsetHz, int& steps)
{
    short correction = 0;
    const float measuredMHz = static_cast<float>(static_cast<double>(kCarrierMHz) + offsetHz / 1e6);
    if (m_libraries.calcXtalOffset(kCarrierMHz, measuredMHz, &correction) != kPloverOk) return false;
    steps = correction;
    return true;
}

}  // namespace trimstation
