/*
 * Runs one CMarlinDlg modally on the host, then returns false.
 */
#include "marlin_app.h"

#include "marlin_dlg.h"

namespace station {

bool CMarlinApp::InitInstance(DialogHost& host)
{
    CMarlinDlg dialog(host.Operations());
    host.RunModal(dialog);
    return false;
}

}  // namespace station
