// The tester box and its LAN instances: each instance takes whole messages from what
// carries them (the VISA stand-in or the VXI-11 server), applies the link faults, and
// runs the commands of the message against the shared state under one lock.
#include <cstdlib>
#include <utility>

#include "command_table.h"
#include "sim_tester.h"

namespace simtester {

using siminstrument::IoResult;

// A LAN instance holds only its index and a share of the core, so all instances of one model read
// and write the same TesterState, and the core stays alive while any registered instance does.
class Mt8870aInstance : public siminstrument::Instrument {
public:
    Mt8870aInstance(std::shared_ptr<TesterCore> core, unsigned number) : m_core(std::move(core)), m_number(number) {}

    IoResult OnWrite(const std::string& message, std::vector<std::string>& replies) override
    {
        // The whole write runs under the box's one mutex, so commands sent to two instances never
        // interleave, and which instance wins a contended lock is decided by the order in which
        // writes take the mutex.
        std::lock_guard<std::mutex> guard(m_core->mutex);
        TesterState& tester = m_core->state;
        InstanceState& instance = tester.instances[m_number];
        const FaultSettings& faults = tester.settings.faults;
        // The counter rises before the check, so with dropLinkAtMessage 3 the write that brings it
        // to 3 returns kConnectionLost and none of its lines run; a value of 0 never matches.
        ++instance.messages;
        if (faults.dropLinkAtMessage != 0 && instance.messages == faults.dropLinkAtMessage)
            return IoResult::kConnectionLost;

        // One write may carry several lines; each is a program message with its own reply.
        size_t start = 0;
        while (start < message.size()) {
            // Each line ends at '\n' and loses a trailing '\r', so "*RST\r\n*OPC?" gives "*RST"
            // and "*OPC?"; a write ending in '\n' yields no empty last line, but an empty line in
            // the middle still goes to Execute.
            size_t end = message.find('\n', start);
            std::string line = message.substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? message.size() : end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string reply;
            bool query = Execute(tester, instance, line, reply);
            // Only a line that produced an answer counts as a query, so the lateReplyAtQuery count
            // skips command-only lines.
            if (!query) continue;
            ++instance.queries;
            // The held reply replaces any reply still held, and the remaining lines of this write
            // still run; with lateReplyAtQuery 2, the answer to the second query line is held
            // instead of queued.
            if (faults.lateReplyAtQuery != 0 && instance.queries == faults.lateReplyAtQuery) {
                instance.lateReplyHeld = true;
                instance.lateReply = reply + "\n";
                instance.lateReadsLeft = faults.lateReplyReads;
                continue;
            }
            // Each query line adds one reply with its own '\n', in line order.
            replies.push_back(reply + "\n");
        }
        return IoResult::kDone;
    }

    // Hands out the reply that OnWrite held back: with lateReadsLeft 2 the first two calls time
    // out and the third returns the reply and clears the hold; kNever is never counted down, so
    // every call times out.
    IoResult OnReadWithNothingPending(std::string& reply) override
    {
        std::lock_guard<std::mutex> guard(m_core->mutex);
        InstanceState& instance = m_core->state.instances[m_number];
        if (!instance.lateReplyHeld) return IoResult::kTimedOut;
        if (instance.lateReadsLeft == FaultSettings::kNever) return IoResult::kTimedOut;
        if (instance.lateReadsLeft > 0) {
            --instance.lateReadsLeft;
            return IoResult::kTimedOut;
        }
        instance.lateReplyHeld = false;
        reply = std::move(instance.lateReply);
        return IoResult::kDone;
    }

private:
    // Runs the commands of one program message; true when it held a query, with the
    // responses joined by ';' in `reply`.
    bool Execute(TesterState& tester, InstanceState& instance, const std::string& line, std::string& reply)
    {
        bool anyQuery = false;
        // A command that has no row for the instance's current language raises the error and is
        // skipped, and the rest of the message still runs.
        for (const ParsedCommand& command : SplitProgramMessage(line)) {
            const CommandRow* row = FindCommand(command, instance.language);
            if (row == nullptr) {
                // An unknown command or query gets no response, only the error.
                instance.Raise(kErrUndefinedHeader, "Undefined header", Describe(command));
                continue;
            }
            // Each command gets a fresh Context with an empty reply and replied false; the handler
            // sets both.
            Context ctx{tester, instance, m_number, command, *row, std::string(), false};
            row->handler(ctx);
            // Only a query whose handler set replied adds to the answer, with ';' between answers:
            // two answering queries give "a;b", and a query that answers nothing leaves no empty
            // field.
            if (command.query && ctx.replied) {
                if (anyQuery) reply += ';';
                reply += ctx.reply;
                anyQuery = true;
            }
        }
        return anyQuery;
    }

    std::shared_ptr<TesterCore> m_core;
    unsigned m_number;
};

namespace {

// Re-arms the count of failing band calibrations from the settings, so each SetSettings call
// restarts it, even with an unchanged number.
void ApplySettings(TesterState& state, const TesterSettings& settings)
{
    state.settings = settings;
    state.bandCalibrationFailuresLeft = settings.faults.bandCalibrationFailures;
}

}  // namespace

// The settings are applied before the instances are made, each listed waveform file starts as a
// default WaveformFile, and every instance gets the same core.
Mt8870aModel::Mt8870aModel(TesterSettings settings) : m_core(std::make_shared<TesterCore>())
{
    ApplySettings(m_core->state, settings);
    for (const std::string& file : settings.waveformFiles) m_core->state.waveforms[file] = WaveformFile();
    for (unsigned n = 0; n < kInstances; ++n) m_instances[n] = std::make_shared<Mt8870aInstance>(m_core, n);
}

Mt8870aModel::~Mt8870aModel() = default;

std::shared_ptr<siminstrument::Instrument> Mt8870aModel::Instance(unsigned n)
{
    // Returns the pointer stored at construction, so repeated calls give the same object.
    return n < kInstances ? m_instances[n] : nullptr;
}

TesterSettings Mt8870aModel::Settings() const
{
    std::lock_guard<std::mutex> guard(m_core->mutex);
    return m_core->state.settings;
}

void Mt8870aModel::SetSettings(const TesterSettings& settings)
{
    std::lock_guard<std::mutex> guard(m_core->mutex);
    ApplySettings(m_core->state, settings);
}

// A non-empty path is checked by passing "port=path" through ParsePortHeadset into a throwaway
// map, so the 1 to 4 range and the path rules match the text cabling: port 5 with "a.txt" becomes
// "5=a.txt" and is refused. Validation happens before the mutex is taken.
bool Mt8870aModel::CableHeadset(int port, const std::string& statePath)
{
    std::map<int, std::string> cabled;
    if (!statePath.empty() && !ParsePortHeadset(std::to_string(port) + "=" + statePath, cabled)) return false;
    // An empty path would be refused by ParsePortHeadset, so its port range is checked here
    // instead; removing a port that is not cabled still returns true.
    if (statePath.empty() && (port < 1 || port > 4)) return false;
    std::lock_guard<std::mutex> guard(m_core->mutex);
    if (statePath.empty()) m_core->state.settings.headsetPorts.erase(port);
    else m_core->state.settings.headsetPorts[port] = statePath;
    return true;
}

unsigned Mt8870aModel::LockMask(unsigned instance) const
{
    std::lock_guard<std::mutex> guard(m_core->mutex);
    // Each accessor reads under the mutex and returns its value by value; an instance number of 4
    // or more gives zero or an empty result instead of indexing past the array.
    return instance < kInstances ? m_core->state.lockMask[instance] : 0;
}

unsigned Mt8870aModel::BandCalibrations() const
{
    std::lock_guard<std::mutex> guard(m_core->mutex);
    return m_core->state.bandCalibrations;
}

bool Mt8870aModel::WaveformOnDisk(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_core->mutex);
    return m_core->state.waveforms.count(name) != 0;
}

bool Mt8870aModel::WaveformLoaded(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_core->mutex);
    auto it = m_core->state.waveforms.find(name);
    return it != m_core->state.waveforms.end() && it->second.loaded;
}

std::vector<std::string> Mt8870aModel::ErrorQueue(unsigned instance) const
{
    std::lock_guard<std::mutex> guard(m_core->mutex);
    return instance < kInstances ? m_core->state.instances[instance].errors.Entries() : std::vector<std::string>();
}

std::vector<RaisedError> Mt8870aModel::RaisedErrors(unsigned instance) const
{
    std::lock_guard<std::mutex> guard(m_core->mutex);
    return instance < kInstances ? m_core->state.instances[instance].raised : std::vector<RaisedError>();
}

std::vector<LossEntry> Mt8870aModel::LossTable(unsigned instance) const
{
    std::lock_guard<std::mutex> guard(m_core->mutex);
    return instance < kInstances ? m_core->state.instances[instance].lossTable : std::vector<LossEntry>();
}

std::vector<SequenceRun> Mt8870aModel::SequenceRuns(unsigned instance) const
{
    std::lock_guard<std::mutex> guard(m_core->mutex);
    return instance < kInstances ? m_core->state.instances[instance].generator.runs : std::vector<SequenceRun>();
}

std::string Mt8870aModel::Language(unsigned instance) const
{
    std::lock_guard<std::mutex> guard(m_core->mutex);
    if (instance >= kInstances) return std::string();
    // Any language other than kScpi reports as "NAT".
    return m_core->state.instances[instance].language == simtester::Language::kScpi ? "SCPI" : "NAT";
}

std::string Mt8870aModel::RfMode() const
{
    std::lock_guard<std::mutex> guard(m_core->mutex);
    return m_core->state.rfMode;
}

std::string Mt8870aModel::CaptureFault(unsigned instance) const
{
    std::lock_guard<std::mutex> guard(m_core->mutex);
    return instance < kInstances ? m_core->state.instances[instance].analyzer.captureFault : std::string();
}

double Mt8870aModel::ReferenceLevel(unsigned instance) const
{
    std::lock_guard<std::mutex> guard(m_core->mutex);
    return instance < kInstances ? m_core->state.instances[instance].analyzer.referenceLevelDbm : 0;
}

std::vector<LockHold> Mt8870aModel::LockHolds() const
{
    std::lock_guard<std::mutex> guard(m_core->mutex);
    return m_core->state.lockHolds;
}

long long Mt8870aModel::ClockUs() const
{
    std::lock_guard<std::mutex> guard(m_core->mutex);
    return m_core->state.NowUs();
}

}  // namespace simtester
