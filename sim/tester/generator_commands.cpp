// The signal generator: mode and state, the waveform memory (files on the tester's
// disk, loaded into the arbitrary-waveform memory), and receiver-test sequences.
#include <cstdio>

#include "command_table.h"

namespace simtester {
namespace {

// Answers of ARB:FILE:LOAD? 'name'.
const char* const kWaveformInMemory = "0";
const char* const kWaveformOnDisk = "1";
const char* const kWaveformLoading = "2";
const char* const kWaveformAbsent = "3";

// Answers of ARB:FILE:LOAD:STAT?.
constexpr int kLoadDone = 0;
constexpr int kLoadBusy = 1;
constexpr int kLoadFailed = 2;

constexpr long kMaxPatterns = 64;
constexpr double kMinLevelDbm = -150;
constexpr double kMaxLevelDbm = 20;

// Accepts integers 1..max. Anything else raises -224 and returns false, so callers simply return.
bool ReadIndex(Context& ctx, const std::string& arg, long max, long& index)
{
    if (!ReadInteger(arg, index) || index < 1 || index > max) {
        ctx.Error(kErrIllegalValue, "Illegal parameter value; index");
        return false;
    }
    return true;
}

// Sequence 1 is the only one; pattern and step numbers follow it.
bool ReadSequenceAndIndex(Context& ctx, long& index)
{
    long sequence = 0;
    // Short-circuits: a sequence number other than 1 raises its error, and the pattern index is
    // never read.
    return ReadIndex(ctx, ctx.command.args[0], 1, sequence) && ReadIndex(ctx, ctx.command.args[1], kMaxPatterns, index);
}

bool Quoted(Context& ctx, const std::string& arg, std::string& name)
{
    if (!Unquote(arg, name) || name.empty()) {
        ctx.Error(kErrIllegalValue, "Illegal parameter value; file name");
        return false;
    }
    return true;
}

// Waveform files are shared by all instances, so a file counts as loading while any station's load
// of it is still busy.
bool IsLoading(const TesterState& tester, const std::string& name)
{
    for (const InstanceState& instance : tester.instances)
        if (instance.generator.loadStatus == kLoadBusy && instance.generator.loading == name) return true;
    return false;
}

// A sequence stopped before its end has delivered only the plays so far.
void StopSequence(GeneratorState& generator)
{
    // Example: fullDelivery 10, sequenceLength 4 and pollsLeft 1 give 10*3/4 = 7 packets by
    // integer division. A zero length is skipped so there is no division by it, and a run that
    // already finished keeps its count.
    if (generator.running && !generator.runs.empty() && generator.sequenceLength > 0)
        generator.runs.back().packetsDelivered =
            generator.fullDelivery * (generator.sequenceLength - generator.pollsLeft) / generator.sequenceLength;
    generator.running = false;
    generator.pollsLeft = 0;
}

}  // namespace

void GeneratorMode(Context& ctx)
{
    if (!ctx.ExpectArgs(1)) return;
    std::string mode = Upper(ctx.command.args[0]);
    if (mode != "NORMAL" && mode != "SEQUENCE") {
        ctx.Error(kErrIllegalValue, "Illegal parameter value");
        return;
    }
    StopSequence(ctx.instance.generator);
    ctx.instance.generator.mode = mode;
}

void GeneratorOnOff(Context& ctx)
{
    if (!ctx.ExpectArgs(1)) return;
    std::string state = Upper(ctx.command.args[0]);
    if (state != "ON" && state != "OFF" && state != "1" && state != "0") {
        ctx.Error(kErrIllegalValue, "Illegal parameter value");
        return;
    }
    ctx.instance.generator.on = state == "ON" || state == "1";
    if (!ctx.instance.generator.on) StopSequence(ctx.instance.generator);
}

void GeneratorOnOffQuery(Context& ctx)
{
    if (ctx.ExpectArgs(0)) ctx.Reply(ctx.instance.generator.on ? "1" : "0");
}

void WaveformStatusQuery(Context& ctx)
{
    std::string name;
    // A bad or missing name still gets the reply 3 (absent) after its error is raised, so every
    // path of this query answers.
    if (!ctx.ExpectArgs(1) || !Quoted(ctx, ctx.command.args[0], name)) {
        ctx.Reply(kWaveformAbsent);
        return;
    }
    auto it = ctx.tester.waveforms.find(name);
    if (it == ctx.tester.waveforms.end()) ctx.Reply(kWaveformAbsent);
    else if (it->second.loaded) ctx.Reply(kWaveformInMemory);
    else if (IsLoading(ctx.tester, name)) ctx.Reply(kWaveformLoading);
    else ctx.Reply(kWaveformOnDisk);
}

void WaveformLoad(Context& ctx)
{
    std::string name;
    if (!ctx.ExpectArgs(1) || !Quoted(ctx, ctx.command.args[0], name)) return;
    GeneratorState& generator = ctx.instance.generator;
    // A missing file fails the load at once with status 2, which the next status poll reports.
    if (ctx.tester.waveforms.count(name) == 0) {
        ctx.Error(kErrFileNotFound, "File name not found");
        generator.loadStatus = kLoadFailed;
        generator.loading.clear();
        return;
    }
    generator.loadStatus = kLoadBusy;
    generator.loading = name;
    // The load completes on a later status poll, not here; see WaveformLoadStatus.
    generator.loadPollsLeft = ctx.tester.settings.waveformLoadPolls;
}

void WaveformLoadStatus(Context& ctx)
{
    if (!ctx.ExpectArgs(0)) return;
    GeneratorState& generator = ctx.instance.generator;
    // Each busy poll first counts down: with waveformLoadPolls 2 the polls reply 1, 1, then 0 once
    // the file is marked loaded. A status that is not busy is just repeated.
    if (generator.loadStatus == kLoadBusy) {
        if (generator.loadPollsLeft > 0) {
            --generator.loadPollsLeft;
        } else {
            auto it = ctx.tester.waveforms.find(generator.loading);
            // The file may have gone while it loaded (another station regenerated it).
            if (it != ctx.tester.waveforms.end()) {
                // The loaded flag sits on the shared file, so from now on every station sees it as
                // in memory.
                it->second.loaded = true;
                generator.loadStatus = kLoadDone;
            } else {
                generator.loadStatus = kLoadFailed;
            }
        }
    }
    ctx.Reply(std::to_string(generator.loadStatus));
}

void WaveformGenerateZero(Context& ctx)
{
    std::string name;
    double rate = 0, samples = 0;
    if (!ctx.ExpectArgs(3) || !Quoted(ctx, ctx.command.args[0], name)) return;
    // Rate and sample count are only range-checked; neither is stored in the file.
    if (!ReadNumber(ctx.command.args[1], rate) || rate <= 0 || rate > 400e6 ||
        !ReadNumber(ctx.command.args[2], samples) || samples < 1 || samples > 1e9)
    {
        ctx.Error(kErrIllegalValue, "Illegal parameter value");
        return;
    }
    // A new file replaces an old one of the same name, loaded or not.
    WaveformFile file;
    file.silent = true;
    // The fresh entry keeps none of the old one's fields. Because it is silent, it adds no packets
    // to a run's delivery in SequenceExecute.
    ctx.tester.waveforms[name] = file;
}

void SequenceReinitialise(Context& ctx)
{
    if (!ctx.ExpectArgs(1)) return;
    GeneratorState& generator = ctx.instance.generator;
    StopSequence(generator);
    generator.patterns.clear();
    // Only the pattern list and the settings are emptied; level, frequency, output and past runs
    // are kept, and the parameter's value is not checked.
    generator.settings.clear();
}

void SequenceSetting(Context& ctx)
{
    // The row's values give the parameter count; the last parameter is the value of
    // the setting addressed by the ones before it.
    size_t count = static_cast<size_t>(ctx.row.values[0] - '0');
    if (!ctx.ExpectArgs(count)) return;
    long sequence = 0, index = 0;
    // Three or more parameters carry a sequence and a 1..64 index; fewer carry only the sequence,
    // which must be 1.
    if (count >= 3 ? !ReadSequenceAndIndex(ctx, index) : !ReadIndex(ctx, ctx.command.args[0], 1, sequence)) return;
    std::string key = ctx.row.pattern;
    for (size_t i = 0; i + 1 < count; ++i) key += " " + ctx.command.args[i];
    ctx.instance.generator.settings[key] = Upper(ctx.command.args[count - 1]);
}

void SequenceLevel(Context& ctx)
{
    long step = 0;
    double level = 0;
    if (!ctx.ExpectArgs(3) || !ReadSequenceAndIndex(ctx, step)) return;
    if (!ReadNumber(ctx.command.args[2], level) || level < kMinLevelDbm || level > kMaxLevelDbm) {
        ctx.Error(kErrIllegalValue, "Illegal parameter value; level");
        return;
    }
    // Step 1 plays the user waveform; the others are gaps.
    if (step == 1) ctx.instance.generator.levelDbm = level;
}

void SequenceFrequency(Context& ctx)
{
    long step = 0;
    double hz = 0;
    if (!ctx.ExpectArgs(3) || !ReadSequenceAndIndex(ctx, step)) return;
    if (!ReadNumber(ctx.command.args[2], hz) || hz < 400e6 || hz > 6e9) {
        ctx.Error(kErrIllegalValue, "Illegal parameter value; frequency");
        return;
    }
    // One frequency serves the whole sequence: the step set last wins, whatever its number.
    ctx.instance.generator.frequencyHz = hz;
}

void SequenceOutput(Context& ctx)
{
    long step = 0;
    if (!ctx.ExpectArgs(3) || !ReadSequenceAndIndex(ctx, step)) return;
    std::string port = Upper(ctx.command.args[2]);
    if (port.size() != 5 || port.compare(0, 4, "PORT") != 0 || port[4] < '1' || port[4] > '4') {
        ctx.Error(kErrIllegalValue, "Illegal parameter value; port");
        return;
    }
    ctx.instance.generator.output = port;
}

void PatternSelect(Context& ctx)
{
    long pattern = 0, sequenceIndex = 0;
    std::string name;
    if (!ctx.ExpectArgs(4) || !ReadSequenceAndIndex(ctx, pattern) || !Quoted(ctx, ctx.command.args[2], name) ||
        !ReadIndex(ctx, ctx.command.args[3], kMaxPatterns, sequenceIndex))
        return;
    // Selecting into a pattern number creates that pattern if it is absent and keeps any repeat
    // count already set on it.
    ctx.instance.generator.patterns[pattern].waveform = name;
}

void PatternRepeat(Context& ctx)
{
    long pattern = 0, repeat = 0;
    if (!ctx.ExpectArgs(3) || !ReadSequenceAndIndex(ctx, pattern)) return;
    if (!ReadInteger(ctx.command.args[2], repeat) || repeat < 0 || repeat > 1000000) {
        ctx.Error(kErrIllegalValue, "Illegal parameter value; repeat count");
        return;
    }
    ctx.instance.generator.patterns[pattern].repeat = repeat;
}

void PatternDelete(Context& ctx)
{
    long pattern = 0;
    if (!ctx.ExpectArgs(2) || !ReadSequenceAndIndex(ctx, pattern)) return;
    auto& patterns = ctx.instance.generator.patterns;
    // Deletes the given pattern and every higher-numbered one: deleting 3 from patterns 1..5
    // leaves 1 and 2.
    patterns.erase(patterns.lower_bound(pattern), patterns.end());
}

void SequenceExecute(Context& ctx)
{
    if (!ctx.ExpectArgs(0)) return;
    GeneratorState& generator = ctx.instance.generator;
    // Checks run in order and stop at the first failure. None of them changes state, since the run
    // is built locally and pushed only after every waveform is found loaded.
    if (generator.mode != "SEQUENCE" || !generator.on || generator.patterns.empty()) {
        ctx.Error(kErrSettingsConflict, "Settings conflict; sequence not ready");
        return;
    }
    // HoldsUserLock raises its own settings conflict when the station lacks the generator lock or
    // the band lock.
    if (!HoldsUserLock(ctx, kLockGenerator, generator.frequencyHz)) return;
    SequenceRun run;
    long plays = 0;  // of waveforms that carry packets
    // Patterns are taken in ascending number order. Example: pattern 1 with a packet waveform
    // repeated 10 times and pattern 2 with a silent gap repeated once give plays 10.
    for (const auto& entry : generator.patterns) {
        auto file = ctx.tester.waveforms.find(entry.second.waveform);
        if (file == ctx.tester.waveforms.end() || !file->second.loaded) {
            ctx.Error(kErrSettingsConflict, "Settings conflict; waveform not loaded");
            return;
        }
        run.patterns.emplace_back(entry.second.waveform, entry.second.repeat);
        if (!file->second.silent) plays += entry.second.repeat;
    }
    run.output = generator.output;
    run.levelDbm = generator.levelDbm;
    run.frequencyHz = generator.frequencyHz;
    // With the external loss table on, the generator raises its output by the table's
    // loss, so the device receives the set level when the table matches the cable.
    run.levelAtDeviceDbm = generator.levelDbm + LossTableEntryDb(ctx.instance, generator.frequencyHz) -
                           ctx.tester.settings.signal.cableLossDb;
    generator.runs.push_back(run);
    generator.running = true;
    generator.pollsLeft = ctx.tester.settings.sequencePolls;
    generator.sequenceLength = ctx.tester.settings.sequencePolls;
    // A sequence whose port or frequency misses the device delivers no packets, however long it
    // runs.
    generator.fullDelivery = SequenceReachesDevice(ctx) ? plays : 0;
    // With zero polls the run is complete at once; the first status poll then stops it and replies
    // 0.
    if (generator.sequenceLength == 0) generator.runs.back().packetsDelivered = generator.fullDelivery;
}

void SequenceStatus(Context& ctx)
{
    if (!ctx.ExpectArgs(0)) return;
    GeneratorState& generator = ctx.instance.generator;
    // With sequencePolls 2 the polls reply 1, 1, then 0, and only the last of them credits the
    // full delivery to the newest run.
    if (generator.running && generator.pollsLeft == 0) {
        generator.running = false;
        generator.runs.back().packetsDelivered = generator.fullDelivery;
    }
    if (generator.running) --generator.pollsLeft;
    ctx.Reply(generator.running ? "1" : "0");
}

}  // namespace simtester
