// The calibration's bench on a real station: Plover for the chip and Heron for the
// tester, both loaded by name at run time and called only through their exports.
#pragma once

#include <string>
#include <vector>
#include <thread>

#include "Heron.h"
#include "Plover.h"
#include "calibration.h"
#include "headset_spec.h"
#include "shared_library.h"

namespace trimstation {

// The exports the station calls, bound once per process.
struct StationLibraries {
    SharedLibrary plover;
    SharedLibrary heron;

    decltype(&EX_CSR_OpenUSBDevice) openUsbDevice = nullptr;
    decltype(&EX_CSR_OpenDeviceSPI) openDeviceSpi = nullptr;
    decltype(&EX_CSR_OpenDeviceUSBSPI) openDeviceUsbSpi = nullptr;
    decltype(&EX_CSR_OpenDevice) openDevice = nullptr;
    decltype(&EX_CSR_CloseDevice) closeDevice = nullptr;
    decltype(&EX_CSR_GetBDAddress) getBdAddress = nullptr;
    decltype(&EX_CSR_GetFrequency) getFrequency = nullptr;
    decltype(&EX_CSR_SetCrystalTrim) setCrystalTrim = nullptr;
    decltype(&EX_CSR_SetradiotestCfgxtalFtrim) setRadioTestTrim = nullptr;
    decltype(&EX_CSR_SetRadioTxstart) startRadioTx = nullptr;
    decltype(&EX_CSR_SetWarmReset) warmReset = nullptr;
    decltype(&EX_CSR_CalcXtalOffset) calcXtalOffset = nullptr;
    decltype(&EX_CSR_teGetChipDisplayName) chipDisplayName = nullptr;
    decltype(&EX_CSR_SetXtalFreqTrim) setLiveTrim = nullptr;
    decltype(&EX_CSR_teConfigCacheInit) configCacheInit = nullptr;
    decltype(&EX_CSR_teConfigCacheRead) configCacheRead = nullptr;
    decltype(&EX_CSR_teConfigCacheReadItem) configCacheReadItem = nullptr;
    decltype(&EX_CSR_teConfigCacheWrite) configCacheWrite = nullptr;
    decltype(&EX_CSR_teConfigCacheWriteItem) configCacheWriteItem = nullptr;

    decltype(&MT8870A_fnConnet) connect = nullptr;
    decltype(&MT8870A_fnDisConnet) disconnect = nullptr;
    decltype(&MT8870A_BT_fnMeasureOffset) measureOffset = nullptr;
    decltype(&MT8870A_fnConnetLockWait) connectLockWait = nullptr;
    decltype(&MT8870A_fnLastFault) lastFault = nullptr;
    decltype(&MT8870A_fnIdentity) identity = nullptr;

    // Loads both libraries (from `folder`, or the program's folder and the system's
    // path) and binds every export; false names the library or export missing.
    bool Load(const std::string& folder, std::string& why);
};

struct TesterSettings {
    std::string address;  // a headset's own tester address takes precedence
    bool shared = true;   // shared mode: the tester's user locks serialise the stations
    float lossDb = 0.0f;  // external loss between the headset and the tester port
    float cwLevelDbm = 0.0f;
    float carrierMHz = 2441.0f;  // where the headset's radio test transmits
    // How long a request for the tester's user lock may be refused (another port holds
    // it, or the tester refuses) before the measurement, and the headset, fail.
    double lockWaitSeconds = 3.0;
};

// Where a chip keeps its trim, told by the name the engine gives it:
//   QCC family (a name that begins with QCC): the configuration store's items
//     curator3:XtalFreqTrim and curator3:XtalLoadCapacitance, which the chip loads at a
//     reset, and a live trim in effect at once; the update station keeps the same items.
//   BlueCore family (a name that begins with BlueCore): persistent-store key 502, loaded
//     at a reset, and the radio test's trim.
// Any other chip is not calibrated.
enum class ChipFamily { kUnknown, kQcc, kBlueCore };
ChipFamily FamilyOfChip(const std::string& displayName);

struct ChipSettings {
    // The configuration database the engine's cache takes, "FILE:SET"; empty:
    // hydracore_config.sdb:QCC514X_CONFIG in the current directory, as the update station.
    std::string configDatabase;
    // Each search step of a QCC chip stores its trim and resets instead of setting the
    // live trim (slower; for comparison, and for a chip whose live trim is not trusted).
    bool stepsByReset = false;
};

class LibraryBench : public HeadsetBench {
public:
    LibraryBench(const StationLibraries& libraries, const HeadsetSpec& headset, const TesterSettings& tester,
                 const TrimRange& range, const ChipSettings& chip = ChipSettings());
    ~LibraryBench() override;

    bool OpenHeadset(std::string& why) override;
    void CloseHeadset() override;
    // The connect runs on a thread of its own until ConnectTester or DisconnectTester
    // waits for it; the handle is this thread's again from then on.
    void BeginConnectTester() override;
    bool ConnectTester(std::string& why) override;
    void DisconnectTester() override;
    bool ReadAddress(std::string& address, std::string& why) override;
    bool PlaceChip(std::string& store, std::string& why) override;
    bool SearchStoresTrim() const override;
    bool ReadStoredTrim(int& trim, std::string& why) override;
    bool StoreTrim(int trim, std::string& why) override;
    bool ResetHeadset(std::string& why) override;
    bool StartCarrier(std::string& why) override;
    bool ApplyTestTrim(int trim, std::string& why) override;
    bool MeasureOffset(double& offsetHz, std::string& why) override;
    bool EstimateTrimCorrection(double offsetHz, int& steps) override;

    // When each measurement that gave an offset came (UTC milliseconds), in order.
    const std::vector<int64_t>& MeasurementTimes() const { return m_measurementTimes; }
    // The tester's identity as it answered *IDN?; empty when it did not answer.
    std::string TesterIdentity() const { return m_testerIdentity; }

private:
    int Connect(MT8870A_HANDLE* handle) const;
    // Why a measurement gave no reading, from what Heron and the tester's error queue say.
    std::string MeasurementFault();
    // The headset's env= fields, set once, before the first call into either library
    // (and so before the connect's thread reads the environment).
    bool ApplyEnvironment(std::string& why);
    void WaitForConnect();
    // The QCC family's items, through the engine's cache of the configuration store.
    bool LoadConfigCache(std::string& why);
    bool ReadConfigItem(const char* key, long& value, std::string& why);
    bool StoreConfigTrim(int trim, std::string& why);

    const StationLibraries& m_libraries;
    HeadsetSpec m_headset;
    TesterSettings m_tester;
    TrimRange m_range;
    ChipSettings m_chip;
    ChipFamily m_family = ChipFamily::kUnknown;
    bool m_cacheInitialised = false;
    long m_capacitance = -1;  // QCC: the load capacitance read with the trim, kept as it is
    bool m_open = false;
    bool m_environmentApplied = false;
    std::string m_environmentWhy;
    MT8870A_HANDLE m_handle = nullptr;
    std::thread m_connecting;
    bool m_connectBegun = false;
    int m_connectStatus = 0;
    bool m_measurementFailed = false;
    std::vector<int64_t> m_measurementTimes;
    std::string m_testerIdentity;
    std::string m_address;
};

}  // namespace trimstation
