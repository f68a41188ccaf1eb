// The line's record reader on any path and bytes. Besides surviving them, a record that
// parses must format back to exactly the path and bytes it came from (the reader
// accepts nothing looser than what the station writes), and a refused file must stay
// refused however it is read again; a stored name is printable ASCII.
//
// Input: a choosing byte, then for reader 0 the relative path, a separator (0x1F) and
// the file's bytes; for reader 1 a name to escape.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "record.h"

namespace {

void ReadRecordFile(fuzz::FuzzInput& input)
{
    std::string path = input.Text();
    std::string bytes = input.Rest();
    linerecords::ParseOutcome outcome = linerecords::ParseRecord(path, bytes);
    linerecords::ParseOutcome again = linerecords::ParseRecord(path, bytes);
    FUZZ_CHECK(outcome.ok == again.ok);
    if (!outcome.ok) {
        FUZZ_CHECK(outcome.refusal == again.refusal);
        return;
    }
    const linerecords::Record& record = outcome.record;
    FUZZ_CHECK(bytes.size() <= linerecords::kMaxRecordBytes);
    FUZZ_CHECK(linerecords::FormatRecordPath(record) == path);
    FUZZ_CHECK(linerecords::FormatRecordContent(record) == bytes);
    FUZZ_CHECK(record.Path() == path);
    FUZZ_CHECK(record.Time().size() == 19);
    FUZZ_CHECK(linerecords::EscapeName(record.name) == record.name);
}

void EscapeName(fuzz::FuzzInput& input)
{
    std::string escaped = linerecords::EscapeName(input.Rest());
    for (char c : escaped) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
}

const fuzz::Reader kReaders[] = {ReadRecordFile, EscapeName};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::RunChosenReader(data, size, kReaders);
    return 0;
}
