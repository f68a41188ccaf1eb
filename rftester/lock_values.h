// The tester's user locks. A lock value says which RF hardware a station is about to
// use: 1 analyser, 2 generator, 4 the 2.4 GHz band, 8 the 5 GHz band. The tester grants
// a lock only when no other holder needs the same hardware.
#pragma once

#include <vector>

namespace heron {

constexpr int kLockAnalyzer = 1;
constexpr int kLockGenerator = 2;
constexpr int kLockBand24 = 4;
constexpr int kLockBand5 = 8;

constexpr int kLockEverything = kLockAnalyzer | kLockGenerator | kLockBand24 | kLockBand5;  // 15, connect
constexpr int kLockAnalyzer24 = kLockAnalyzer | kLockBand24;                                // 5
constexpr int kLockAnalyzer5 = kLockAnalyzer | kLockBand5;                                  // 9
constexpr int kLockGenerator24 = kLockGenerator | kLockBand24;                              // 6
constexpr int kLockGenerator5 = kLockGenerator | kLockBand5;                                // 10

using LockValues = std::vector<int>;

// Band edges of the WLAN channels: 2.4 GHz channels 1 to 14 and the 5 GHz channels.
constexpr double kBand24FirstMHz = 2412.0;
constexpr double kBand24LastTxMHz = 2489.0;
constexpr double kBand24LastRxMHz = 2482.0;
constexpr double kBand5FirstMHz = 5180.0;

// A frequency between the bands takes no lock.
inline LockValues WlanAnalyzerLocks(double frequencyMHz)
{
    if (frequencyMHz >= kBand24FirstMHz && frequencyMHz <= kBand24LastTxMHz) return {kLockAnalyzer24};
    if (frequencyMHz >= kBand5FirstMHz) return {kLockAnalyzer5};
    return {};
}

inline LockValues WlanGeneratorLocks(double frequencyMHz)
{
    if (frequencyMHz >= kBand24FirstMHz && frequencyMHz <= kBand24LastRxMHz) return {kLockGenerator24};
    if (frequencyMHz >= kBand5FirstMHz) return {kLockGenerator5};
    return {};
}

}  // namespace heron
