// Opening and closing the engine, resets, test modes, the on-chip application and the
// host link.
#include "engine_status.h"

using namespace plover;

namespace {

// openTestEngine's arguments for a USB device and for the engine's default transport.
constexpr int32_t kUsbDataRate = 0;
constexpr int32_t kUsbRetryTimeoutMs = 1000;
constexpr int32_t kUsbTimeoutMs = 2000;
constexpr int32_t kTransportDefault = 1;
// openTestEngineDebug: SPI through the parallel port, and SPI through USB.
constexpr int32_t kSpiPort = 1;
constexpr int32_t kSpiTransportLpt = 1;
constexpr int32_t kSpiTransportUsb = 2;
// Wait values of the resets.
constexpr uint32_t kWarmResetWait = 100;
constexpr uint32_t kColdResetWait = 0;
constexpr uint32_t kQccColdResetWait = 5000;

// Keys of the host link and boot mode; 472 is the chip's encoding of 115 200 baud.
constexpr uint16_t kKeyHostUartRate = 446;
constexpr uint16_t kHostUartRate115200 = 472;
constexpr uint16_t kKeyHostInterface = 505;
constexpr uint16_t kKeyBootMode = 973;

// The multi-SPI mask of each USB-SPI port: one bit per port up to port 6; ports 7 and 8
// share the adapter's ninth line, and no port has the eighth.
constexpr int32_t kUsbSpiMasks[] = {0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x100, 0x100};

int32_t UsbSpiMask(int port)
{
    if (port < 0 || port >= static_cast<int>(sizeof kUsbSpiMasks / sizeof kUsbSpiMasks[0])) return 0;
    return kUsbSpiMasks[port];
}

const char kOpenFailed[] = "Failed to initialise device.";
const char kConnectFailed[] = "<<CVarro_CSRTestEngine::SetIntoTestMode>> bccmdEnableDeviceConnect fail!!";
const char kDutFailed[] = "<<CVarro_CSRTestEngine::SetIntoTestMode>> bccmdEnableDeviceUnderTestMode fail!!";

}  // namespace

int CVarro_CSRTestEngine::CSR_OpenUSBDevice(long transport, char* device)
{
    m_handle = openTestEngine(static_cast<int32_t>(transport), device, kUsbDataRate, kUsbRetryTimeoutMs, kUsbTimeoutMs);
    return m_handle != 0 ? kSucceeded : kFailed;
}

int CVarro_CSRTestEngine::CSR_OpenDeviceSPI()
{
    m_handle = openTestEngineDebug(kSpiPort, 0, kSpiTransportLpt);
    return m_handle != 0 ? kSucceeded : kFailed;
}

int CVarro_CSRTestEngine::CSR_OpenDeviceUSBSPI(int port)
{
    m_handle = openTestEngineDebug(port, UsbSpiMask(port), kSpiTransportUsb);
    return m_handle != 0 ? kSucceeded : kFailed;
}

int CVarro_CSRTestEngine::CSR_OpenDevice(const char* port, int dataRate, int retryTimeout)
{
    m_handle = openTestEngine(kTransportDefault, port, dataRate, retryTimeout, 0);
    if (m_handle == 0) {
        m_lastError = kOpenFailed;
        return kFailed;
    }
    return kSucceeded;
}

int CVarro_CSRTestEngine::CSR_CloseDevice()
{
    if (m_handle == 0) return kFailed;
    TeStatus status = closeTestEngine(m_handle);
    m_handle = 0;
    return IsNonZero(status);
}

int CVarro_CSRTestEngine::CSR_SetWarmReset()
{
    if (m_handle == 0) return kFailed;
    return IsOne(bccmdSetWarmReset(m_handle, kWarmResetWait));
}

int CVarro_CSRTestEngine::CSR_SetColdReset()
{
    // The application runs again after the reset: it is re-enabled first, and a chip
    // that refused that is not reset.
    if (!IsOne(psWriteVmDisable(m_handle, 0))) return kFailed;
    return IsOne(bccmdSetColdReset(m_handle, kColdResetWait));
}

int CVarro_CSRTestEngine::CSR_SetQccColdReset()
{
    if (m_handle == 0) return kFailed;
    return IsOne(bccmdSetColdReset(m_handle, kQccColdResetWait));
}

int CVarro_CSRTestEngine::CSR_teReset(unsigned long mode)
{
    return IsOne(teChipReset(m_handle, static_cast<uint32_t>(mode)));
}

int CVarro_CSRTestEngine::CSR_SetIntoTestMode()
{
    if (m_handle == 0) return kFailed;
    if (!IsOne(bccmdEnableDeviceConnect(m_handle))) {
        m_lastError = kConnectFailed;
        return kFailed;
    }
    if (!IsOne(bccmdEnableDeviceUnderTestMode(m_handle))) {
        m_lastError = kDutFailed;
        return kFailed;
    }
    return kSucceeded;
}

int CVarro_CSRTestEngine::CSR_EnterDUTMode()
{
    if (!IsOne(bccmdEnableDeviceConnect(m_handle))) return kFailed;
    return IsOne(bccmdEnableDeviceUnderTestMode(m_handle));
}

int CVarro_CSRTestEngine::CSR_VMDisable(int disable) { return IsOne(psWriteVmDisable(m_handle, disable != 0 ? 1 : 0)); }

int CVarro_CSRTestEngine::CSR_GetVMDisableStatus(int* disabled)
{
    if (m_handle == 0 || !disabled) return kFailed;
    uint8_t flag = 0;
    if (!IsOne(psReadVmDisable(m_handle, &flag))) return kFailed;
    *disabled = flag != 0 ? 1 : 0;
    return kSucceeded;
}

int CVarro_CSRTestEngine::CSR_SetBaudRate(int /*rate: the host link runs at 115 200 baud only*/)
{
    if (m_handle == 0) return kFailed;
    const uint16_t word = kHostUartRate115200;
    return IsOne(psWrite(m_handle, kKeyHostUartRate, kPsStorePersistent, 1, &word));
}

int CVarro_CSRTestEngine::CSR_SetHostInterface(int link)
{
    if (m_handle == 0) return kFailed;
    const uint16_t word = Word(link);
    return IsOne(psWrite(m_handle, kKeyHostInterface, kPsStorePersistent, 1, &word));
}

int CVarro_CSRTestEngine::CSR_SetBootMode(int mode)
{
    const uint16_t word = Word(mode);
    return IsOne(psWrite(m_handle, kKeyBootMode, kPsStorePersistent, 1, &word));
}

int CVarro_CSRTestEngine::CSR_GetBootMode(int* mode)
{
    if (m_handle == 0 || !mode) return kFailed;
    uint16_t word = 0;
    uint16_t count = 0;
    if (!IsOne(psRead(m_handle, kKeyBootMode, kPsStorePersistent, 1, &word, &count))) return kFailed;
    *mode = word;
    return kSucceeded;
}
