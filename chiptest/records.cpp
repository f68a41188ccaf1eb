// Product records kept in persistent-store keys: the security code, the firmware
// version and the records of paired devices.
#include "engine_status.h"

using namespace plover;

namespace {

// The security code: values 1 to 5 in one key, 6 to 11 in another.
constexpr uint16_t kKeySecCodeFirst = 8840;
constexpr uint16_t kSecCodeFirstWords = 5;
constexpr uint16_t kKeySecCodeSecond = 8820;
constexpr uint16_t kSecCodeSecondWords = 6;
constexpr int kSecCodeValues = kSecCodeFirstWords + kSecCodeSecondWords;

// User key 8: the firmware version, eight values.
constexpr uint16_t kKeyFirmwareVersion = 658;
constexpr uint16_t kFirmwareVersionWords = 8;

// Paired-device records, first form: seven keys cleared in this order.
constexpr uint16_t kPairKeysFirstForm[] = {691, 692, 679, 670, 693, 680, 671};
// Second form: key 691 (user key 41) keeps a record of the given value, then 682 to 690
// and 692 to 699 are cleared; 670, 671, 679 and 680 are left alone.
constexpr uint16_t kKeyPairRecord = 691;
constexpr int kPairRecordBufferWords = 102;
struct KeyRange {
    uint16_t first, last;
};
constexpr KeyRange kPairKeysSecondForm[] = {{682, 690}, {692, 699}};

// Clears every key given, whatever a refusal; a refused clear leaves a stale record
// behind, so it is reported.
template <typename Keys>
int ClearKeys(TeHandle handle, const Keys& keys)
{
    int result = kSucceeded;
    for (uint16_t key : keys)
        if (!IsOne(psClear(handle, key, kPsStorePersistent))) result = kFailed;
    return result;
}

bool AllSet(int* const* pointers, int count)
{
    for (int i = 0; i < count; ++i)
        if (!pointers[i]) return false;
    return true;
}

}  // namespace

int CVarro_CSRTestEngine::CSR_Set_Sec_Code(int code1, int code2, int code3, int code4, int code5, int code6, int code7,
                                           int code8, int code9, int code10, int code11)
{
    const uint16_t first[kSecCodeFirstWords] = {Word(code1), Word(code2), Word(code3), Word(code4), Word(code5)};
    const uint16_t second[kSecCodeSecondWords] = {Word(code6), Word(code7),  Word(code8),
                                                  Word(code9), Word(code10), Word(code11)};
    // The second key is written even when the first was refused.
    int firstResult = IsOne(psWrite(m_handle, kKeySecCodeFirst, kPsStorePersistent, kSecCodeFirstWords, first));
    int secondResult = IsOne(psWrite(m_handle, kKeySecCodeSecond, kPsStorePersistent, kSecCodeSecondWords, second));
    return firstResult && secondResult ? kSucceeded : kFailed;
}

int CVarro_CSRTestEngine::CSR_Get_Sec_Code(int* code1, int* code2, int* code3, int* code4, int* code5, int* code6,
                                           int* code7, int* code8, int* code9, int* code10, int* code11)
{
    int* const codes[kSecCodeValues] = {code1, code2, code3, code4, code5, code6, code7, code8, code9, code10, code11};
    if (!AllSet(codes, kSecCodeValues)) return kFailed;
    uint16_t words[kSecCodeValues] = {};
    uint16_t count = 0;
    if (!IsPositive(psRead(m_handle, kKeySecCodeFirst, kPsStorePersistent, kSecCodeFirstWords, words, &count)))
        return kFailed;
    if (!IsPositive(psRead(m_handle, kKeySecCodeSecond, kPsStorePersistent, kSecCodeSecondWords,
                           words + kSecCodeFirstWords, &count)))
        return kFailed;
    for (int i = 0; i < kSecCodeValues; ++i) *codes[i] = words[i];
    return kSucceeded;
}

int CVarro_CSRTestEngine::CSR_Get_FW_Version_In_User8(int* version1, int* version2, int* version3, int* version4,
                                                      int* version5, int* version6, int* version7, int* version8)
{
    int* const versions[kFirmwareVersionWords] = {version1, version2, version3, version4,
                                                  version5, version6, version7, version8};
    if (!AllSet(versions, kFirmwareVersionWords)) return kFailed;
    uint16_t words[kFirmwareVersionWords] = {};
    uint16_t count = 0;
    if (!IsPositive(psRead(m_handle, kKeyFirmwareVersion, kPsStorePersistent, kFirmwareVersionWords, words, &count)))
        return kFailed;
    for (int i = 0; i < kFirmwareVersionWords; ++i) *versions[i] = words[i];
    return kSucceeded;
}

int CVarro_CSRTestEngine::CSR_ClearPairDevice() { return ClearKeys(m_handle, kPairKeysFirstForm); }

int CVarro_CSRTestEngine::CSR_QuillonClearPairDevice(int count, int value)
{
    if (count < 0 || count > kPairRecordBufferWords) return kFailed;
    uint16_t words[kPairRecordBufferWords] = {};
    for (int i = 0; i < count; ++i) words[i] = Word(value);
    if (!IsOne(psWrite(m_handle, kKeyPairRecord, kPsStorePersistent, static_cast<uint16_t>(count), words)))
        return kFailed;
    int result = kSucceeded;
    for (const KeyRange& range : kPairKeysSecondForm)
        for (uint16_t key = range.first; key <= range.last; ++key)
            if (!IsOne(psClear(m_handle, key, kPsStorePersistent))) result = kFailed;
    return result;
}
