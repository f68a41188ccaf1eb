// Common commands, the error queue, languages, application selection, RF mode, user
// locks, and the native RF lock and band calibration.
#include <cstdio>
#include <cstdlib>

#include "command_table.h"

namespace simtester {
namespace {

// User lock values are sums of 1 (analyser), 2 (generator), 4 (2.4 GHz band) and
// 8 (5 GHz band). Each bit names one shared resource of the tester; two holders conflict
// when they need a common one.
constexpr long kLockValueMax = 15;

// The 2.4 GHz band's hardware serves everything below this, the 5 GHz band's the rest.
constexpr double kBandSplitHz = 4e9;

// The band calibration's failure shows in the standard event status register as an
// execution error, as a failed operation of the instrument does.
constexpr unsigned kEsrExecutionError = 0x10;

bool ReadLockValue(Context& ctx, unsigned& value)
{
    long number = 0;
    if (!ctx.ExpectArgs(1)) return false;
    if (!ReadInteger(ctx.command.args[0], number) || number < 1 || number > kLockValueMax) {
        ctx.Error(kErrIllegalValue, "Illegal parameter value");
        return false;
    }
    value = static_cast<unsigned>(number);
    return true;
}

bool OneOf(Context& ctx, const char* const* choices, size_t count, std::string& chosen)
{
    if (!ctx.ExpectArgs(1)) return false;
    std::string value = Upper(ctx.command.args[0]);
    for (size_t i = 0; i < count; ++i) {
        if (value == choices[i]) {
            chosen = value;
            return true;
        }
    }
    ctx.Error(kErrIllegalValue, "Illegal parameter value");
    return false;
}

}  // namespace

void CommonReset(Context& ctx)
{
    if (!ctx.ExpectArgs(0)) return;
    // A reset returns one station's set-up to its defaults; the errors, the language, the
    // selected application and what the box shares (locks, files) stay.
    InstanceState& instance = ctx.instance;
    instance.analyzer = AnalyzerState();
    GeneratorState fresh;
    fresh.runs = instance.generator.runs;
    instance.generator = fresh;
    instance.lossTableOn = false;
    instance.lossTableNumber = 1;
    instance.lossTable.clear();
}

void CommonClear(Context& ctx)
{
    if (!ctx.ExpectArgs(0)) return;
    ctx.instance.errors.Clear();
    ctx.instance.errors.ClearEventStatus();
}

void CommonOperationComplete(Context& ctx)
{
    if (ctx.ExpectArgs(0)) ctx.Reply("1");
}

void CommonWait(Context& ctx)
{
    // Every operation of the model completes within its command.
    ctx.ExpectArgs(0);
}

void CommonEventStatus(Context& ctx)
{
    if (!ctx.ExpectArgs(0)) return;
    ctx.Reply(std::to_string(ctx.instance.errors.EventStatus()));
    ctx.instance.errors.ClearEventStatus();
}

void CommonIdentify(Context& ctx)
{
    if (ctx.ExpectArgs(0)) ctx.Reply("SIMULATED,MT8870A,000000000,1.00");
}

void SystemErrorNext(Context& ctx)
{
    if (!ctx.ExpectArgs(0)) return;
    if (ctx.tester.settings.faults.reportError310) {
        ctx.Reply("-310,\"System error\"");
        return;
    }
    ctx.Reply(ctx.instance.errors.Pop());
}

void SystemErrorAll(Context& ctx)
{
    if (!ctx.ExpectArgs(0)) return;
    std::string all = ctx.instance.errors.PopAll();
    if (ctx.tester.settings.faults.reportError310)
        all = "-310,\"System error\"" + (all.rfind("0,", 0) == 0 ? std::string() : "," + all);
    ctx.Reply(all);
}

void SystemLanguage(Context& ctx)
{
    static const char* const kLanguages[] = {"SCPI", "NAT", "NATIVE"};
    std::string chosen;
    if (!OneOf(ctx, kLanguages, 3, chosen)) return;
    ctx.instance.language = chosen == "SCPI" ? Language::kScpi : Language::kNative;
}

void SystemLanguageQuery(Context& ctx)
{
    if (ctx.ExpectArgs(0)) ctx.Reply(ctx.instance.language == Language::kScpi ? "SCPI" : "NAT");
}

void SelectApplication(Context& ctx)
{
    static const char* const kApplications[] = {"SRW"};
    std::string chosen;
    if (OneOf(ctx, kApplications, 1, chosen)) ctx.instance.application = chosen;
}

void SelectApplicationQuery(Context& ctx)
{
    if (ctx.ExpectArgs(0)) ctx.Reply(ctx.instance.application.empty() ? "NONE" : ctx.instance.application);
}

void RfMode(Context& ctx)
{
    static const char* const kModes[] = {"NORMAL", "RFSEMAPHORE"};
    std::string chosen;
    if (OneOf(ctx, kModes, 2, chosen)) ctx.tester.rfMode = chosen;
}

void RfModeQuery(Context& ctx)
{
    if (ctx.ExpectArgs(0)) ctx.Reply(ctx.tester.rfMode);
}

void RfPort(Context& ctx)
{
    static const char* const kPortModes[] = {"FIXED", "NONFIXED"};
    std::string chosen;
    if (OneOf(ctx, kPortModes, 2, chosen)) ctx.tester.rfPort = chosen;
}

void UserLockQuery(Context& ctx)
{
    unsigned value = 0;
    if (!ReadLockValue(ctx, value)) {
        ctx.Reply("0");
        return;
    }
    TesterState& tester = ctx.tester;
    const long long now = tester.NowUs();
    bool refused = tester.settings.faults.refuseLocks;
    int holdingPort = 0;
    for (unsigned other = 0; other < Mt8870aModel::kInstances && !refused; ++other) {
        refused = other != ctx.holder && (tester.lockMask[other] & value) != 0;
        if (refused) holdingPort = static_cast<int>(other) + 1;  // instance n serves RF port n + 1
    }
    long long& waitingSince = tester.waitingSinceUs[ctx.holder];
    if (refused) {
        if (waitingSince < 0) waitingSince = now;
        // The station is told in its error queue why: which port holds the lock, or that
        // the tester refuses every lock; a repeat of the newest entry is not queued again.
        char why[64];
        if (holdingPort > 0)
            std::snprintf(why, sizeof why, "Settings conflict; user lock held by port %d", holdingPort);
        else std::snprintf(why, sizeof why, "Settings conflict; user lock refused");
        ctx.instance.errors.PushReport(kErrSettingsConflict, why);
        ctx.Reply("0");
        return;
    }
    // Asking again for bits already held confirms them and starts no new hold: a station
    // that asks for its lock at every step would otherwise grow the record without bound.
    const unsigned gained = value & ~tester.lockMask[ctx.holder];
    tester.lockMask[ctx.holder] |= value;
    if (gained != 0) {
        tester.openHolds.push_back(tester.lockHolds.size());
        LockHold hold{ctx.holder, gained, ++tester.lockEvents, 0};
        hold.grantedUs = now;
        hold.waitedUs = waitingSince < 0 ? 0 : now - waitingSince;
        tester.lockHolds.push_back(hold);
    }
    waitingSince = -1;
    ctx.Reply("1");
}

bool HoldsUserLock(Context& ctx, unsigned unit, double frequencyHz)
{
    if (ctx.tester.rfMode != "RFSEMAPHORE") return true;
    const unsigned needed = unit | (frequencyHz < kBandSplitHz ? kLockBand24 : kLockBand5);
    if ((ctx.tester.lockMask[ctx.holder] & needed) == needed) return true;
    ctx.Error(kErrSettingsConflict, "Settings conflict; user lock not held");
    return false;
}

void UserUnlock(Context& ctx)
{
    unsigned value = 0;
    if (!ReadLockValue(ctx, value)) return;
    ctx.tester.lockMask[ctx.holder] &= ~value;
    // A hold ends when none of its bits is held any more.
    std::vector<size_t>& open = ctx.tester.openHolds;
    for (auto it = open.begin(); it != open.end();) {
        LockHold& hold = ctx.tester.lockHolds[*it];
        if (hold.instance == ctx.holder && (ctx.tester.lockMask[ctx.holder] & hold.value) == 0) {
            hold.releasedAt = ++ctx.tester.lockEvents;
            hold.releasedUs = ctx.tester.NowUs();
            it = open.erase(it);
        } else {
            ++it;
        }
    }
}

void NativeRfLock(Context& ctx)
{
    static const char* const kUnits[] = {"SASG"};
    std::string chosen;
    if (!OneOf(ctx, kUnits, 1, chosen)) return;
    if (ctx.tester.rfLockHolder >= 0 && ctx.tester.rfLockHolder != static_cast<int>(ctx.holder)) {
        ctx.Error(kErrSettingsConflict, "Settings conflict; RF locked by another user");
        return;
    }
    ctx.tester.rfLockHolder = static_cast<int>(ctx.holder);
}

void NativeRfUnlock(Context& ctx)
{
    static const char* const kUnits[] = {"SASG"};
    std::string chosen;
    if (OneOf(ctx, kUnits, 1, chosen) && ctx.tester.rfLockHolder == static_cast<int>(ctx.holder))
        ctx.tester.rfLockHolder = -1;
}

void NativeBandCalibration(Context& ctx)
{
    long mode = 0;
    if (!ctx.ExpectArgs(1)) return;
    if (!ReadInteger(ctx.command.args[0], mode) || mode < 0 || mode > 3) {
        ctx.Error(kErrIllegalValue, "Illegal parameter value");
        return;
    }
    // Calibrating touches the RF hardware: it needs this station's RF lock.
    if (ctx.tester.rfLockHolder != static_cast<int>(ctx.holder) || ctx.tester.bandCalibrationFailuresLeft > 0) {
        if (ctx.tester.bandCalibrationFailuresLeft > 0) --ctx.tester.bandCalibrationFailuresLeft;
        ctx.instance.errors.SetEventStatusBits(kEsrExecutionError);
        return;
    }
    ++ctx.tester.bandCalibrations;
}

}  // namespace simtester
