// Audio loopback and routing. Sources and sinks are endpoint ids made from the
// endpoint's type, instance and channel; a connection between a source and a sink is a
// transform with an id of its own, kept as audio.transform.<id> = "<source> <sink>".
#include <cstdio>

#include "chip_props.h"

using namespace simheadset;

namespace {

// The top four bits, kTagMask, tell sources from sinks, and teAudioConnect checks them.
constexpr uint16_t kSourceTag = 0x1000;
constexpr uint16_t kSinkTag = 0x2000;
constexpr uint16_t kTagMask = 0xF000;
// Type, instance and channel each take four bits of the id, so 15 is the largest each can be.
constexpr uint16_t kMaxEndpointType = 15;  // codec, digital mic, I2S, ...
constexpr uint16_t kMaxInstance = 15;
constexpr uint16_t kMaxChannel = 15;
// Transform ids count up from here, one per connect, and are not reused after a disconnect.
constexpr uint16_t kFirstTransform = 0x0100;
// Only mic biases 0 and 1 can be configured.
constexpr uint16_t kMicBiases = 2;
// The only rates radiotestStereoCodecLB accepts.
const uint16_t kCodecRates[] = {8000, 16000, 32000, 44100, 48000};

bool EndpointId(uint16_t tag, uint16_t type, uint16_t instance, uint16_t channel, uint16_t* id)
{
    // A null id pointer or a field above 15 fails with nothing written.
    if (!id || type > kMaxEndpointType || instance > kMaxInstance || channel > kMaxChannel) return false;
    *id = static_cast<uint16_t>(tag | (type << 8) | (instance << 4) | channel);
    return true;
}

std::string TransformProp(uint16_t transform) { return "audio.transform." + std::to_string(transform); }

}  // namespace

TE_API TeStatus TE_CALL radiotestPcmLb(TeHandle handle, uint16_t pcmMode)
{
    return RunOn(__func__, handle, Arguments(handle, pcmMode),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     Store(state, changed, "radio.mode", "pcmlb");
                     Store(state, changed, "audio.loopback", "pcm");
                     // The PCM mode is kept as given, unchecked.
                     Store(state, changed, "audio.loopback.pcmMode", pcmMode);
                     return 1;
                 });
}

TE_API TeStatus TE_CALL radiotestStereoCodecLB(TeHandle handle, uint16_t sampleRate, uint16_t route)
{
    return RunOn(__func__, handle, Arguments(handle, sampleRate, route),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     bool known = false;
                     // Any other rate, e.g. 22050, fails before anything is stored; the route is
                     // not checked.
                     for (uint16_t rate : kCodecRates) known = known || rate == sampleRate;
                     if (!known) return 0;
                     Store(state, changed, "radio.mode", "codeclb");
                     Store(state, changed, "audio.loopback", "codec");
                     Store(state, changed, "audio.loopback.rate", sampleRate);
                     Store(state, changed, "audio.loopback.route", route);
                     return 1;
                 });
}

TE_API TeStatus TE_CALL teAudioGetSource(TeHandle handle, uint16_t type, uint16_t instance, uint16_t channel,
                                         uint16_t* source)
{
    return RunOn(__func__, handle, Arguments(handle, type, instance, channel, source),
                 [&](HeadsetState&, Connection&, bool&) -> int64_t {
                     // Only builds the id; the headset state is not touched or marked changed.
                     return EndpointId(kSourceTag, type, instance, channel, source);
                 });
}

TE_API TeStatus TE_CALL teAudioGetSink(TeHandle handle, uint16_t type, uint16_t instance, uint16_t channel,
                                       uint16_t* sink)
{
    return RunOn(__func__, handle, Arguments(handle, type, instance, channel, sink),
                 [&](HeadsetState&, Connection&, bool&) -> int64_t {
                     return EndpointId(kSinkTag, type, instance, channel, sink);
                 });
}

TE_API TeStatus TE_CALL teAudioConnect(TeHandle handle, uint16_t source, uint16_t sink, uint16_t* transform)
{
    return RunOn(__func__, handle, Arguments(handle, source, sink, transform),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     // Source and sink are checked only by their tags, not against endpoints
                     // obtained earlier.
                     if (!transform || (source & kTagMask) != kSourceTag || (sink & kTagMask) != kSinkTag) return 0;
                     // The first connect on a headset gets 0x0100, i.e. 256.
                     uint16_t id = Reading<uint16_t>(state, "audio.nextTransform", kFirstTransform);
                     char route[32];
                     // Kept in decimal: source 0x1213 and sink 0x2213 give "4627 8723".
                     std::snprintf(route, sizeof route, "%u %u", source, sink);
                     Store(state, changed, TransformProp(id), route);
                     Store(state, changed, "audio.nextTransform", id + 1);
                     *transform = id;
                     return 1;
                 });
}

TE_API TeStatus TE_CALL teAudioDisconnect(TeHandle handle, uint16_t transform)
{
    return RunOn(__func__, handle, Arguments(handle, transform),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     // An unknown transform id fails; nothing else is removed.
                     if (state.props.erase(TransformProp(transform)) == 0) return 0;
                     changed = true;
                     return 1;
                 });
}

TE_API TeStatus TE_CALL teAudioMicBiasConfigure(TeHandle handle, uint16_t micBias, uint16_t key, uint32_t value)
{
    return RunOn(__func__, handle, Arguments(handle, micBias, key, value),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     if (micBias >= kMicBiases) return 0;
                     // The key is not checked: bias 1 with key 3 is kept as audio.micbias.1.3.
                     Store(state, changed, "audio.micbias." + std::to_string(micBias) + "." + std::to_string(key),
                           value);
                     return 1;
                 });
}
