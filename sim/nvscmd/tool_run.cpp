/*
 * Runs one call of the simulated flash tool against the headset state file. It parses the
 * arguments and prints the banner and the connecting line. Then, inside simheadset::WithState, it
 * checks that the headset answers on the requested link, port and device, advances and applies any
 * armed faults, or carries out the verb, and journals the call when journaling is on. Output lines
 * are collected in an Outcome and printed only after the state callback has returned and any burn
 * delay has passed. The hang callback runs last, when a hang fault fired.
 */
#include "tool_run.h"

#include "carrier_model.h"
#include "headset_state.h"
#include "platform.h"
#include "sim_flash_tool.h"
#include "TestEngine.h"
#include "tool_arguments.h"
#include "xuv_image.h"

#include <cstdio>

namespace simnvscmd {

using simheadset::HeadsetState;

namespace {

// Only device 4 0 is answered. Any other -deviceid gets the "no headset answers" failure.
constexpr int kAnsweringDevice[2] = {4, 0};
// Indexed 0 for USB debug and 1 for TRB. The entry is compared with the headset's transport text.
const char* const kTransportOfLink[] = {"256", "128"};  // openTestEngine transports: USB debug, TRB
// All four progress lines are printed at once, after the image has been stored.
const int kProgressSteps[] = {25, 50, 75, 100};

struct Outcome {
    std::vector<std::string> lines;
    // Defaults to failure, so a partial or hang outcome, which never calls Succeed, still exits
    // with kExitFailure.
    int exitCode = kExitFailure;
    bool hang = false;

    void Fail(const std::string& reason)
    {
        // Fail always leaves "Failed" as the last line, which is what the driver's callers see
        // last.
        lines.push_back("Error: " + reason);
        lines.push_back("Failed");
        exitCode = kExitFailure;
    }
    void Succeed()
    {
        lines.push_back("Success");
        exitCode = kExitSuccess;
    }
};

std::string Where(const ToolCommand& command)
{
    // Gives, for example, "USB debug port 1" or "TRB port 12".
    return std::string(LinkName(command.link)) + " port " + std::to_string(command.port);
}

// The nth run from now, of any verb or of this one, takes the armed fault's status.
bool FaultFires(HeadsetState& state, const std::string& verb, long long& status, bool& changed)
{
    const std::string ownName = std::string(kFaultAnyVerb) + "." + verb;
    bool fires = false;
    // Every matching fault has its seen counter advanced, even after another one has fired this
    // run, so each counter counts runs from the moment it was armed. Only the first fault to reach
    // its nth gives the status. Example: a fault ("nvscmd.burn", nth 2) skips an identify run,
    // reaches seen 1 on the first burn and fires on the second.
    for (simheadset::Fault& fault : state.faults) {
        if (fault.function != kFaultAnyVerb && fault.function != ownName) continue;
        // Marks the state as changed so the advanced counters are saved even when nothing fires.
        changed = true;
        ++fault.seen;
        if (fault.seen == fault.nth && !fires) {
            fires = true;
            status = fault.status;
        }
    }
    return fires;
}

bool HeadsetAnswers(const HeadsetState& state, const ToolCommand& command)
{
    const char* transport = kTransportOfLink[command.link == Link::kUsbDebug ? 0 : 1];
    // The port defaults to 1 when the headset has no flash.port property.
    return state.transport == transport && state.PropNumber(kPropFlashPort, kDefaultFlashPort) == command.port &&
           command.deviceId[0] == kAnsweringDevice[0] && command.deviceId[1] == kAnsweringDevice[1];
}

// A burn rewrites the whole flash, the configuration store with it: the identity is gone
// and the chip restarts.
void ResetToImageDefaults(HeadsetState& state)
{
    state.config["bt2:BD_ADDRESS"] = simheadset::StoreAddressForm(kBlankAddress);
    state.config["curator3:XtalLoadCapacitance"] = simheadset::CapacitanceForm(kDefaultLoadCapacitance);
    state.config["curator3:XtalFreqTrim"] = std::to_string(kDefaultFreqTrim);
    state.config["app3:FeatureLicenseKey"] = kDefaultLicenseKey;
    // Only entries in the kPsStoreRam store are dropped. Entries in other stores survive the burn.
    for (auto it = state.ps.begin(); it != state.ps.end();) {
        if (it->first.first == kPsStoreRam) it = state.ps.erase(it);
        else ++it;
    }
    // A BlueCore chip's trim is its key 502, which the burn rewrites with the rest.
    if (simheadset::FamilyOf(state) == simheadset::ChipFamily::kBlueCore)
        simheadset::SetStoredTrimOfBlueCore(state, kDefaultFreqTrim);
    state.props["app.disabled"] = "0";
    state.props["mode"] = "normal";
    state.props.erase("radio.mode");
    // The trim is loaded only after the stored trim values have been reset, so the restarted chip
    // runs on the image's default trim.
    simheadset::LoadTrimAtReset(state);
}

void EraseFlash(HeadsetState& state, const std::string& statePath)
{
    // The content file is removed whether or not it exists, and a failed remove is not reported.
    // FlashContent relies on the word count instead.
    std::remove(FlashContentPath(statePath).c_str());
    state.SetPropNumber(kPropFlashWords, 0);
    state.SetProp(kPropFlashImage, "");
}

// What the flash holds: the image last burnt, or nothing once erased.
std::string FlashContent(const HeadsetState& state, const std::string& statePath)
{
    std::string content;
    // The file is read only while the word count is above zero, so erased flash reads as empty
    // even if a content file is still present.
    if (state.PropNumber(kPropFlashWords, 0) > 0) ReadFileBytes(FlashContentPath(statePath), content);
    return content;
}

void Burn(HeadsetState& state, const std::string& statePath, const ToolCommand& command, Outcome& outcome)
{
    FlashImage image;
    std::string error;
    // A bad image fails before the flash is erased, so the headset keeps its flash and its
    // identity.
    if (!ReadImage(command.file, image, error)) return outcome.Fail(error);
    outcome.lines.push_back("Loading image " + command.file + " (" + std::to_string(image.words) + " words)");
    outcome.lines.push_back("Erasing flash");
    // The flash is erased before the new content is written. If that write fails, the flash stays
    // erased while the configuration store is left as it was.
    EraseFlash(state, statePath);
    if (!WriteFileBytes(FlashContentPath(statePath), image.content)) return outcome.Fail("flash write failed");
    for (int step : kProgressSteps) outcome.lines.push_back("Writing flash " + std::to_string(step) + "%");
    state.SetPropNumber(kPropFlashWords, image.words);
    state.SetProp(kPropFlashImage, command.file);
    // The configuration store is reset only after the image has been stored, so a failed write
    // leaves the identity in place.
    ResetToImageDefaults(state);
    outcome.lines.push_back("Configuration store reset to the image defaults");
    outcome.Succeed();
}

void Dump(const HeadsetState& state, const std::string& statePath, const ToolCommand& command, Outcome& outcome)
{
    outcome.lines.push_back("Reading flash");
    // Dumping erased flash writes an empty file.
    if (!WriteFileBytes(command.file, FlashContent(state, statePath)))
        return outcome.Fail("dump file " + command.file + " cannot be written");
    outcome.lines.push_back("Flash written to " + command.file);
    outcome.Succeed();
}

void Verify(const HeadsetState& state, const std::string& statePath, const ToolCommand& command, Outcome& outcome)
{
    std::string expected;
    if (!ReadFileBytes(command.file, expected)) return outcome.Fail("file " + command.file + " cannot be read");
    outcome.lines.push_back("Verifying flash against " + command.file);
    // The comparison is byte for byte, line ends included. Erased flash reads as empty, so it
    // differs from any non-empty file.
    if (expected != FlashContent(state, statePath)) return outcome.Fail("flash contents differ from " + command.file);
    outcome.Succeed();
}

void Identify(const HeadsetState& state, Outcome& outcome)
{
    outcome.lines.push_back("Flash identity: " + state.Prop("chip.name", "unknown") + " (" +
                            std::to_string(state.PropNumber(kPropFlashKilobytes, kDefaultFlashKilobytes)) + " KB)");
    outcome.Succeed();
}

void ApplyFault(HeadsetState& state, const std::string& statePath, const ToolCommand& command, long long fault,
                Outcome& outcome)
{
    // A hang adds no lines and keeps the failure exit code. RunTool then prints the output and
    // calls the hang callback, and the journal records "hang".
    if (fault == kFaultHang) {
        outcome.hang = true;
        return;
    }
    if (fault == kFaultPartial) {
        // A partial burn erases the flash and resets the store, then stops at 50% without a
        // "Failed" line. Any other verb stops after its first line.
        if (command.verb == Verb::kBurn) {
            outcome.lines.push_back("Erasing flash");
            EraseFlash(state, statePath);
            ResetToImageDefaults(state);
            outcome.lines.push_back("Writing flash 25%");
            outcome.lines.push_back("Writing flash 50%");
        } else {
            outcome.lines.push_back("Reading flash");
        }
        outcome.exitCode = kExitFailure;
        return;
    }
    // Any other status, kFaultFail included, fails with the device and place named and changes no
    // state.
    outcome.Fail("device " + std::to_string(command.deviceId[0]) + " " + std::to_string(command.deviceId[1]) +
                 " did not respond on " + Where(command));
}

void RecordInJournal(HeadsetState& state, const ToolCommand& command, const Outcome& outcome)
{
    std::string arguments;
    // The file is quoted only for verbs that have one. Identify gives, for example,
    // nvscmd.identify("-usbdbg", 1) = 0.
    if (!command.file.empty()) arguments = "\"" + command.file + "\", ";
    arguments += std::string(command.link == Link::kUsbDebug ? "\"-usbdbg\", " : "\"-trb\", ") +
                 std::to_string(command.port);
    std::string result = outcome.hang ? "hang" : std::to_string(outcome.exitCode);
    state.calls.push_back(std::string(kFaultAnyVerb) + "." + command.verbText + "(" + arguments + ") = " + result);
}

}  // namespace

// The flash content sits next to the state file, for example "h.state" becomes "h.state.flash".
std::string FlashContentPath(const std::string& statePath) { return statePath + ".flash"; }

int RunTool(const std::vector<std::string>& arguments, std::ostream& out, const std::function<void()>& hang)
{
    out << "Simulated nvscmd 1.0\n";
    ToolCommand command;
    std::string error;
    // A parse failure exits with kExitUsage before the headset state is touched.
    if (!ParseToolArguments(arguments, command, error)) {
        out << "Error: " << error << "\nFailed\n";
        return kExitUsage;
    }
    // This line is printed before the headset check, so a run that hangs or finds no headset still
    // shows it.
    out << "Connecting to device " << command.deviceId[0] << " " << command.deviceId[1] << " on " << Where(command)
        << "\n";

    const std::string statePath = simheadset::StatePath();
    Outcome outcome;
    // This failure stands if WithState never runs the callback.
    outcome.Fail("no headset answers on " + Where(command));
    long long burnMs = 0;
    std::string pausedCall;
    simheadset::WithState(statePath, [&](HeadsetState& state) {
        // Clears the preset failure lines before the real outcome is built.
        outcome = Outcome();
        bool changed = false;
        long long fault = 0;
        // The headset check comes first, so runs that find no headset do not advance any fault
        // counter.
        if (!HeadsetAnswers(state, command)) {
            outcome.Fail("no headset answers on " + Where(command));
        } else if (FaultFires(state, command.verbText, fault, changed)) {
            ApplyFault(state, statePath, command, fault, outcome);
            changed = true;
        } else {
            // Without a fault, only burn and erase change the state. Dump, verify and identify
            // just read it.
            changed = command.verb == Verb::kBurn || command.verb == Verb::kErase;
            switch (command.verb) {
            case Verb::kBurn:
                Burn(state, statePath, command, outcome);
                // The delay is read while the state is held, but the sleep happens only after
                // WithState returns.
                burnMs = state.PropNumber(kPropBurnMs, 0);
                break;
            case Verb::kDump: Dump(state, statePath, command, outcome); break;
            case Verb::kVerify: Verify(state, statePath, command, outcome); break;
            case Verb::kErase:
                outcome.lines.push_back("Erasing flash");
                EraseFlash(state, statePath);
                outcome.Succeed();
                break;
            case Verb::kIdentify: Identify(state, outcome); break;
            }
        }
        // The call is journalled whatever its result, failures and hangs included.
        if (state.journal) {
            RecordInJournal(state, command, outcome);
            changed = true;
            if (simheadset::PausesHere(state)) pausedCall = state.calls.back();
        }
        // The returned flag tells WithState whether the state was changed.
        return changed;
    });
    // The pause happens after WithState has returned, not while the state is held.
    if (!pausedCall.empty()) simheadset::PauseForever(statePath, pausedCall);

    // A real burn takes its time; the headset's file is not held meanwhile, as the
    // station's engine calls must not wait for the tool.
    if (burnMs > 0) platform::SleepMs(static_cast<unsigned>(burnMs));
    // Output is written only after the state is released and the burn delay is over, so the driver
    // sees the progress lines and the result together.
    for (const std::string& line : outcome.lines) out << line << "\n";
    out.flush();
    // The hang callback runs after the output has been flushed. In nvscmd.exe it never returns.
    if (outcome.hang) hang();
    return outcome.exitCode;
}

}  // namespace simnvscmd
