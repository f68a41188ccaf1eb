// Dialog template 102, the station's one window, as data: every control with its id,
// kind, text, position, size and styles. The Win32 front builds the window from it and
// the tests check the start state against it.
#pragma once

#include <cstdint>
#include <vector>

namespace station {

// Control ids of the dialog.
enum ControlId : int {
    kIdOk = 1,              // the OK command; no control of the dialog carries it
    kIdDefaultRead = 128,   // hidden default push button
    kIdNameEdit = 1000,     // device name of the OK command
    kIdAddressEdit = 1001,  // address of the OK command
    kIdVersionEdit = 1002,  // no command writes it
    kIdItemSelector = 1003,
    kIdMessageView = 1004,
    kIdReadButton = 1005,
    kIdNameLabel = 1006,
    kIdAddressLabel = 1007,
    kIdVersionLabel = 1008,
    kIdTestButton = 1009,
    kIdCloseButton = 1010,
    kIdAudioLoopButton = 1011,
    kIdAudioDisButton = 1012,
    kIdWriteButton = 1013,
    kIdImagePath = 1014,
    kIdLoadFileButton = 1015,
    kIdUpdateButton = 1016,
    kIdTransportSelector = 1019,
    kIdStatusBox = 1020,
};

enum class ControlKind { kPushButton, kEdit, kStatic, kComboBox };

// Window style bits, with the platform's values.
namespace style {
constexpr uint32_t kChild = 0x40000000;
constexpr uint32_t kVisible = 0x10000000;
constexpr uint32_t kBorder = 0x00800000;
constexpr uint32_t kVScroll = 0x00200000;
constexpr uint32_t kHScroll = 0x00100000;
constexpr uint32_t kGroup = 0x00020000;
constexpr uint32_t kTabStop = 0x00010000;
constexpr uint32_t kDefPushButton = 0x0001;  // BS_DEFPUSHBUTTON
constexpr uint32_t kEditCenter = 0x0001;     // ES_CENTER
constexpr uint32_t kEditMultiline = 0x0004;  // ES_MULTILINE
constexpr uint32_t kEditAutoHScroll = 0x0080;
constexpr uint32_t kEditReadOnly = 0x0800;
constexpr uint32_t kComboDropDown = 0x0002;  // CBS_DROPDOWN
// Dialog styles.
constexpr uint32_t kPopup = 0x80000000;
constexpr uint32_t kCaption = 0x00C00000;
constexpr uint32_t kSysMenu = 0x00080000;
constexpr uint32_t kModalFrame = 0x0080;  // DS_MODALFRAME
constexpr uint32_t kSetFont = 0x0040;     // DS_SETFONT
constexpr uint32_t kFixedSys = 0x0008;    // DS_FIXEDSYS
constexpr uint32_t kExAppWindow = 0x00040000;
}  // namespace style

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, width, height;  // dialog units
    uint32_t style;           // WS_CHILD, WS_VISIBLE, WS_GROUP/WS_TABSTOP included
    bool shownAfterStart;
    bool enabledAfterStart;
};

struct DialogTemplate {
    int id;
    const char* caption;
    int width, height;
    const char* fontFace;
    int fontPoints;
    uint32_t style;
    uint32_t exStyle;
    uint16_t languageId;  // Chinese (PRC)
    const std::vector<ControlTemplate>& controls;
};

const DialogTemplate& MainDialogTemplate();
const ControlTemplate* FindControl(int id);

}  // namespace station
