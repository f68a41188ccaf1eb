#include "csr_wrapper.h"

namespace {

struct VocabularyRow {
    int key;
    const char* text;
};

// The tool's words, spaces included: the command line is these texts run together.
// Rows are searched in this order; key 9 has no row.
const VocabularyRow kVocabulary[] = {
    {0, " burn "},
    {1, " dump "},
    {2, " erase "},
    {4, " identify "},
    {3, " verify "},
    {5, " -usb "},
    {6, " -lpt "},
    {7, "-deviceid 4 0 -usbdbg"},
    {8, "-deviceid 4 0 -trb"},
    {11, " -quiet "},
    {10, " -norun "},
    {12, "nvscmd.exe "},
    {13, "nvscmd.exe"},
};

}  // namespace

const char* csrWrapper::CommandText(int key) const
{
    for (const VocabularyRow& row : kVocabulary) {
        if (row.key == key) return row.text;
    }
    return nullptr;
}
