// The headset stand-ins' readers: the simulated headset's state file and its address
// form, the simulated flash tool's arguments and its image reader. The first input byte
// chooses the reader.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "headset_state.h"
#include "tool_arguments.h"
#include "xuv_image.h"
#include "fuzz_input.h"

namespace {

// A state file that reads is written back in a form that reads as the same headset.
void StateFile(fuzz::FuzzInput& input)
{
    simheadset::HeadsetState state;
    std::string error;
    if (!simheadset::Parse(input.Rest(), state, error)) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    const std::string written = simheadset::Serialize(state);
    simheadset::HeadsetState again;
    FUZZ_CHECK(simheadset::Parse(written, again, error));
    FUZZ_CHECK(simheadset::Serialize(again) == written);
    FUZZ_CHECK(again.config == state.config && again.ps == state.ps && again.props == state.props);
    FUZZ_CHECK(again.transport == state.transport && again.calls == state.calls && again.journal == state.journal);
}

// An address the store form reads goes back to the same form.
void StoreAddress(fuzz::FuzzInput& input)
{
    uint8_t octets[6] = {};
    if (!simheadset::ParseStoreAddress(input.Rest(), octets)) return;
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", octets[5], octets[4], octets[3], octets[2], octets[1],
                  octets[0]);
    uint8_t again[6] = {};
    FUZZ_CHECK(simheadset::ParseStoreAddress(simheadset::StoreAddressForm(text), again));
    for (int i = 0; i < 6; ++i) FUZZ_CHECK(again[i] == octets[i]);
}

// Arguments the tool accepts name a verb, a link and (for the file verbs) a file.
void ToolArguments(fuzz::FuzzInput& input)
{
    const std::vector<std::string> arguments = input.Texts();
    simnvscmd::ToolCommand command;
    std::string error;
    if (!simnvscmd::ParseToolArguments(arguments, command, error)) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    FUZZ_CHECK(!arguments.empty() && arguments[0] == command.verbText);
    const bool fileVerb = command.verb == simnvscmd::Verb::kBurn || command.verb == simnvscmd::Verb::kDump ||
                          command.verb == simnvscmd::Verb::kVerify;
    if (!fileVerb) FUZZ_CHECK(command.file.empty());
    FUZZ_CHECK(simnvscmd::LinkName(command.link) != nullptr);
}

// An image that reads holds the file's bytes and no more data lines than lines.
void ImageFile(fuzz::FuzzInput& input)
{
    const std::string bytes = input.Rest();
    static const std::string path = "/tmp/headset_standins_fuzz_" + std::to_string(getpid()) + ".xuv";
    if (!simnvscmd::WriteFileBytes(path, bytes)) fuzz::PropertyFailed("cannot write the image file");
    simnvscmd::FlashImage image;
    std::string error;
    bool readable = simnvscmd::ReadImage(path, image, error);
    std::remove(path.c_str());
    if (!readable) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    FUZZ_CHECK(image.content == bytes);
    FUZZ_CHECK(image.words >= 0 && image.words <= static_cast<long>(std::count(bytes.begin(), bytes.end(), '@')));
}

const fuzz::Reader kReaders[] = {StateFile, StoreAddress, ToolArguments, ImageFile};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::RunChosenReader(data, size, kReaders);
    return 0;
}
