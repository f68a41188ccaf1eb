#include "csr_wrapper.h"

namespace flashtool {

namespace {

struct VocabularyRow {
    VocabularyKey key;
    const char* text;
};

// The tool's words, spaces included: the command line is these texts run together.
// Rows are searched in this order.
const VocabularyRow kVocabulary[] = {
    {kVerbBurn, " burn "},
    {kVerbDump, " dump "},
    {kVerbErase, " erase "},
    {kVerbIdentify, " identify "},
    {kVerbVerify, " verify "},
    {kTransportUsb, " -usb "},
    {kTransportLpt, " -lpt "},
    {kTransportUsbDebug, "-deviceid 4 0 -usbdbg"},
    {kTransportTrbDebug, "-deviceid 4 0 -trb"},
    {kOptionQuiet, " -quiet "},
    {kOptionNoRun, " -norun "},
    {kToolCommand, "nvscmd.exe "},
    {kToolFileName, "nvscmd.exe"},
};

}  // namespace

const char* csrWrapper::CommandText(int key) const
{
    for (const VocabularyRow& row : kVocabulary) {
        if (row.key == key) return row.text;
    }
    return nullptr;
}

}  // namespace flashtool
