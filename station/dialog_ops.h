// The station's only way to the screen. The station logic (CMarlinDlg and its
// commands) is free of any toolkit; a front implements these operations on a real
// Win32 dialog, on a terminal, or in memory for the tests. The operations themselves
// are listed in dialog_operations.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace station {

// What a combo box answers when nothing is selected or an index is invalid.
constexpr int kComboError = -1;

class DialogOps {
public:
    virtual ~DialogOps() = default;

#define DIALOG_OPERATION_ENDING = 0
#include "dialog_operations.h"
};

}  // namespace station
