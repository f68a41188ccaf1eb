// CMarlinApp: starts the one modal dialog; the process ends when it closes.
#pragma once

#include "dialog_ops.h"

namespace station {

class CMarlinDlg;

// A front that can run the dialog modally: the Win32 window, or the console.
class DialogHost {
public:
    virtual ~DialogHost() = default;
    // The operations the dialog reaches the screen through.
    virtual DialogOps& Operations() = 0;
    // Shows the dialog (OnInitDialog included) and returns when it has been closed.
    virtual void RunModal(CMarlinDlg& dialog) = 0;
};

class CMarlinApp {
public:
    // Runs the dialog on `host`; false, as the application ends with the dialog.
    bool InitInstance(DialogHost& host);
};

}  // namespace station
