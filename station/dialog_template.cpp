/*
 * Holds the station's one dialog as constant data and answers lookups into it. The template's
 * controls member refers to the kControls vector itself, the same table FindControl scans, so the
 * window built from the template and any lookup by id see the same entries. Each control adds its
 * own kind-specific bits to one of the shared bases below.
 */
#include "dialog_template.h"

namespace station {

namespace {

using namespace style;

// Every control is a visible child; static labels also begin a group, and all other controls are
// tab stops.
constexpr uint32_t kBase = kChild | kVisible;
constexpr uint32_t kStaticBase = kBase | kGroup;
// Bits below 0x10000 mean different things by kind: 0x0001 makes a push button the default one but
// centres the text of an edit.
constexpr uint32_t kTabBase = kBase | kTabStop;

// The labels are GBK text: "device name", "address", "version".
const std::vector<ControlTemplate> kControls = {
    {kIdDefaultRead, ControlKind::kPushButton, "Read", 325, 7, 27, 22, kTabBase | kDefPushButton, false, false},
    {kIdNameEdit, ControlKind::kEdit, "", 50, 7, 62, 17, kTabBase | kBorder | kEditAutoHScroll, false, false},
    {kIdNameLabel, ControlKind::kStatic, "\xC9\xE8\xB1\xB8\xC3\xFB", 14, 7, 31, 13, kStaticBase, false, true},
    {kIdAddressLabel, ControlKind::kStatic, "\xB5\xD8\xD6\xB7\xC2\xEB", 122, 7, 25, 8, kStaticBase, false, true},
    {kIdAddressEdit, ControlKind::kEdit, "", 153, 7, 63, 14, kTabBase | kBorder | kEditAutoHScroll, false, false},
    {kIdVersionEdit, ControlKind::kEdit, "", 249, 7, 28, 21, kTabBase | kBorder | kEditAutoHScroll, false, false},
    {kIdVersionLabel, ControlKind::kStatic, "\xB0\xE6\xB1\xBE\xBA\xC5", 221, 7, 25, 8, kStaticBase, false, true},
    {kIdItemSelector, ControlKind::kComboBox, "", 17, 61, 99, 59, kTabBase | kComboDropDown | kVScroll, true, true},
    {kIdMessageView, ControlKind::kEdit, "", 123, 30, 340, 113,
     kTabBase | kEditMultiline | kEditAutoHScroll | kBorder | kVScroll | kHScroll, true, true},
    {kIdReadButton, ControlKind::kPushButton, "Read", 159, 144, 50, 21, kTabBase, true, true},
    {kIdTestButton, ControlKind::kPushButton, "Test", 67, 94, 50, 14, kTabBase, false, false},
    {kIdCloseButton, ControlKind::kPushButton, "Close", 67, 79, 50, 14, kTabBase, false, false},
    {kIdAudioLoopButton, ControlKind::kPushButton, "AudioLoop", 17, 79, 50, 14, kTabBase, false, false},
    {kIdAudioDisButton, ControlKind::kPushButton, "AudioDis", 15, 95, 50, 14, kTabBase, false, false},
    {kIdWriteButton, ControlKind::kPushButton, "Write", 293, 145, 50, 21, kTabBase, false, false},
    {kIdImagePath, ControlKind::kEdit, "", 34, 169, 332, 20, kTabBase | kEditReadOnly | kEditAutoHScroll | kBorder,
     true, true},
    {kIdLoadFileButton, ControlKind::kPushButton, "Load file", 378, 170, 56, 14, kTabBase, true, true},
    {kIdUpdateButton, ControlKind::kPushButton, "update", 381, 204, 54, 25, kTabBase, true, true},
    {kIdTransportSelector, ControlKind::kComboBox, "", 17, 29, 99, 42, kTabBase | kComboDropDown | kVScroll, true,
     true},
    {kIdStatusBox, ControlKind::kEdit, "", 221, 196, 138, 39,
     kTabBase | kEditReadOnly | kEditCenter | kEditAutoHScroll | kBorder, true, true},
};

// Width and height are in dialog units, like the controls' positions; kSetFont in the style is
// what makes the face and point size here apply to the dialog.
const DialogTemplate kMainDialog = {
    102,
    "Kestrel_Update_Tools_V1.3_0330",
    470,
    250,
    "MS Shell Dlg",
    8,
    kPopup | kVisible | kCaption | kSysMenu | kModalFrame | kSetFont | kFixedSys,
    kExAppWindow,
    0x0804,
    kControls,
};

}  // namespace

const DialogTemplate& MainDialogTemplate() { return kMainDialog; }

// Scans in table order and returns the first control with that id, or null for an id the table
// lacks, such as kIdOk.
const ControlTemplate* FindControl(int id)
{
    for (const ControlTemplate& control : kControls)
        if (control.id == id) return &control;
    return nullptr;
}

}  // namespace station
