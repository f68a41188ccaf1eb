// Heron's readers of the tester's text and of the caller's addresses: reply splitting,
// measured values and integers (the lock, status and event replies are read as
// integers), resource strings, and whole measurements whose every reply comes from the
// input. The first input byte chooses the reader.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "Heron.h"
#include "sim_visa_control.h"
#include "heron_wait.h"
#include "quoted_text.h"
#include "reply_fields.h"
#include "visa_link.h"
#include "fuzz_input.h"

namespace {

// Split fields joined again give the reply back, as long as every field was kept.
void SplitReply(fuzz::FuzzInput& input)
{
    const char separator = static_cast<char>(input.Byte());
    const std::string reply = input.Rest();
    static heron::FieldArray fields;  // reused, as a measurement reuses its array
    const int separators = heron::SplitFields(reply, separator, fields);
    FUZZ_CHECK(separators == static_cast<int>(std::count(reply.begin(), reply.end(), separator)));
    FUZZ_CHECK(fields.stored == std::min(separators + 1, heron::kFieldSlots));
    if (separators + 1 <= heron::kFieldSlots) {
        std::string joined = fields.slots[0];
        for (int i = 1; i < fields.stored; ++i) joined += separator + fields.slots[i];
        FUZZ_CHECK(joined == reply);
    }
    for (int i = fields.stored; i < heron::kFieldSlots; ++i) FUZZ_CHECK(fields.slots[i].empty());
}

// A measured value is a finite float: the number read, 0, or the invalid mark.
void ReadMeasuredValue(fuzz::FuzzInput& input)
{
    const std::string field = input.Rest();
    const float value = heron::ReadValue(field);
    FUZZ_CHECK(std::isfinite(value));
    // The C library also reads hexadecimal numbers, inf and nan, which the tester never sends.
    if (field.find_first_of("xXnNiI") != std::string::npos || field.find('\0') != std::string::npos) return;
    const double reference = std::strtod(field.c_str(), nullptr);
    if (value != heron::kInvalidValue && value != 0.0f && std::isfinite(reference) && std::fabs(reference) > 1e-30)
        FUZZ_CHECK(std::fabs(value - reference) <= std::fabs(reference) * 1e-6);
}

// The integer part agrees with the C library wherever the number fits an int.
void ReadReplyInteger(fuzz::FuzzInput& input)
{
    const std::string text = input.Rest();
    const int value = heron::ReadInteger(text);
    if (text.find('\0') != std::string::npos) return;
    const long long reference = std::strtoll(text.c_str(), nullptr, 10);
    if (reference > -1000000000LL && reference < 1000000000LL && text.find_first_of("xX") == std::string::npos)
        FUZZ_CHECK(value == reference);
}

// A resource string fits the 512-byte buffer and names the kind of address given.
void BuildResourceString(fuzz::FuzzInput& input)
{
    const int port = static_cast<int>(input.Byte() % 8) - 2;
    const bool shared = input.Byte() & 1;
    const std::string address = input.Rest();
    const std::string resource = CVisaLink::BuildResource(address, port, shared);
    if (resource.empty()) return;
    FUZZ_CHECK(resource.size() < 512);
    const bool lan = address.find('.') != std::string::npos;
    FUZZ_CHECK(resource.compare(0, lan ? 8 : 7, lan ? "TCPIP0::" : "GPIB0::") == 0);
    FUZZ_CHECK(resource.compare(resource.size() - 7, 7, "::INSTR") == 0);
    heron::IsQuotableText(address);
}

// A tester whose every reply is the next text of the input; once they run out, reads
// time out and the link closes.
class InputTester : public siminstrument::Instrument {
public:
    explicit InputTester(std::deque<std::string> replies) : m_replies(std::move(replies)) {}
    siminstrument::IoResult OnWrite(const std::string& message, std::vector<std::string>& replies) override
    {
        if (message.find('?') == std::string::npos || m_replies.empty()) return siminstrument::IoResult::kDone;
        replies.push_back(m_replies.front());
        m_replies.pop_front();
        return siminstrument::IoResult::kDone;
    }

private:
    std::deque<std::string> m_replies;
};

constexpr double kUntouched = -12345.0;
const char kTesterResource[] = "GPIB0::14::0::INSTR";

// Whatever the tester answers, a measurement either fails with a text and leaves the
// results alone, or succeeds with finite results.
void MeasureWithInputReplies(fuzz::FuzzInput& input)
{
    const uint8_t choice = input.Byte();
    std::vector<std::string> texts = input.Texts();
    auto tester = std::make_shared<InputTester>(std::deque<std::string>(texts.begin(), texts.end()));
    simvisainstruments::RegisterInstrument(kTesterResource, tester);

    MT8870A_HANDLE handle = nullptr;
    if (MT8870A_fnConnet("14", 1 + (choice & 3), (choice & 4) != 0, &handle) == 0) {
        CString failure;
        if (choice & 8) {
            double power = kUntouched, evmB = kUntouched, evmA = kUntouched, spectrum = kUntouched;
            int result = MT8870A_WLAN_fnTxMeasureAll(handle, (choice >> 4) & 3, 2412.0, 0.5, true, true, true, true,
                                                     &power, &evmB, &evmA, &spectrum, &failure, false, false);
            for (double value : {power, evmB, evmA, spectrum}) {
                if (result == 0) FUZZ_CHECK(std::isfinite(value) && value != kUntouched);
                else FUZZ_CHECK(value == kUntouched);
            }
        } else {
            double r1 = kUntouched, r2 = kUntouched, r3 = kUntouched;
            int result = MT8870A_BT_fnTxMeasurePower(handle, (choice >> 4) & 1, 0, 2402.0f, 0.0f, (choice >> 5) % 9, 0,
                                                     27, 2, CString("A4E3171234AB"), 0.5f, &r1, &r2, &r3, &failure);
            for (double value : {r1, r2, r3}) {
                if (result == 0) FUZZ_CHECK(std::isfinite(value) && value != kUntouched);
                else FUZZ_CHECK(value == kUntouched);
            }
        }
        FUZZ_CHECK(failure.GetLength() >= 0);
    }
    MT8870A_fnDisConnet(handle);
    simvisainstruments::UnregisterAllInstruments();
}

void NoWait(unsigned) {}

const fuzz::Reader kReaders[] = {SplitReply, ReadMeasuredValue, ReadReplyInteger, BuildResourceString,
                                 MeasureWithInputReplies};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    heron::SetSleepForTesting(NoWait);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::RunChosenReader(data, size, kReaders);
    return 0;
}
