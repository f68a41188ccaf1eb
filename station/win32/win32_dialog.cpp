#include "win32_dialog.h"

#include <commctrl.h>
#include <commdlg.h>

#include <memory>

#include "dialog_template.h"
#include "marlin_dlg.h"
#include "platform.h"
#include "resource.h"

namespace station {

// Marlin.rc names the controls through resource.h, the station through its own table:
// they must be the same numbers, and the table's style bits the platform's.
static_assert(IDD_MARLIN_DIALOG == 102 && IDR_MAINFRAME == kIconResource, "resource ids");
static_assert(IDC_DEFAULT_READ == kIdDefaultRead && IDC_NAME_EDIT == kIdNameEdit &&
                  IDC_ADDRESS_EDIT == kIdAddressEdit && IDC_VERSION_EDIT == kIdVersionEdit &&
                  IDC_ITEM_SELECTOR == kIdItemSelector && IDC_MESSAGE_VIEW == kIdMessageView &&
                  IDC_READ_BUTTON == kIdReadButton && IDC_NAME_LABEL == kIdNameLabel &&
                  IDC_ADDRESS_LABEL == kIdAddressLabel && IDC_VERSION_LABEL == kIdVersionLabel &&
                  IDC_TEST_BUTTON == kIdTestButton && IDC_CLOSE_BUTTON == kIdCloseButton &&
                  IDC_AUDIOLOOP_BUTTON == kIdAudioLoopButton && IDC_AUDIODIS_BUTTON == kIdAudioDisButton &&
                  IDC_WRITE_BUTTON == kIdWriteButton && IDC_IMAGE_PATH == kIdImagePath &&
                  IDC_LOAD_FILE_BUTTON == kIdLoadFileButton && IDC_UPDATE_BUTTON == kIdUpdateButton &&
                  IDC_TRANSPORT_SELECTOR == kIdTransportSelector && IDC_STATUS_BOX == kIdStatusBox,
              "control ids of resource.h and dialog_template.h");
static_assert(style::kChild == WS_CHILD && style::kVisible == WS_VISIBLE && style::kBorder == WS_BORDER &&
                  style::kVScroll == WS_VSCROLL && style::kHScroll == WS_HSCROLL && style::kGroup == WS_GROUP &&
                  style::kTabStop == WS_TABSTOP && style::kDefPushButton == BS_DEFPUSHBUTTON &&
                  style::kEditCenter == ES_CENTER && style::kEditMultiline == ES_MULTILINE &&
                  style::kEditAutoHScroll == ES_AUTOHSCROLL && style::kEditReadOnly == ES_READONLY &&
                  style::kComboDropDown == CBS_DROPDOWN && style::kPopup == WS_POPUP && style::kCaption == WS_CAPTION &&
                  style::kSysMenu == WS_SYSMENU && style::kModalFrame == DS_MODALFRAME &&
                  style::kSetFont == DS_SETFONT && style::kFixedSys == DS_FIXEDSYS &&
                  style::kExAppWindow == WS_EX_APPWINDOW,
              "style bits of dialog_template.h");
static_assert(kComboError == CB_ERR, "combo box error value");

namespace {

// A dialog operation called from the update worker, handed to the window's thread.
constexpr UINT kRunOnWindowThread = WM_APP + 1;

// The common controls of the Windows 95 set: the structure is 8 bytes, the class flags 0xFF.
constexpr DWORD kCommonControlClasses = ICC_WIN95_CLASSES;
static_assert(kCommonControlClasses == 0xFF, "Windows 95 class set");

// Room for the path the open-file dialog gives back; a longer choice counts as cancelled.
constexpr DWORD kChosenPathChars = 1024;

// Message boxes are captioned with the application's title, the executable's base name.
std::string ApplicationTitle()
{
    std::string path = platform::ExecutablePath();
    size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

}  // namespace

Win32Dialog::Win32Dialog(HINSTANCE instance) : m_instance(instance), m_title(ApplicationTitle()) {}

Win32Dialog::~Win32Dialog() { m_workers.JoinAll(); }

void Win32Dialog::RunModal(CMarlinDlg& dialog)
{
    INITCOMMONCONTROLSEX classes = {};
    classes.dwSize = sizeof classes;
    classes.dwICC = kCommonControlClasses;
    InitCommonControlsEx(&classes);

    m_dialog = &dialog;
    // A template that cannot be shown ends the program as closing it would: start-up
    // reports nothing.
    DialogBoxParamA(m_instance, MAKEINTRESOURCEA(IDD_MARLIN_DIALOG), nullptr, DialogProc,
                    reinterpret_cast<LPARAM>(this));
    m_workers.JoinAll();
    m_window = nullptr;
    m_dialog = nullptr;
}

INT_PTR CALLBACK Win32Dialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Win32Dialog*>(lParam);
        SetWindowLongPtrA(window, DWLP_USER, lParam);
        self->m_window = window;
        self->m_windowThread = GetCurrentThreadId();
    }
    auto* self = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrA(window, DWLP_USER));
    if (!self || !self->m_dialog) return FALSE;
    return self->HandleMessage(message, wParam, lParam);
}

INT_PTR Win32Dialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: return m_dialog->OnInitDialog() ? TRUE : FALSE;
    case kRunOnWindowThread: (*reinterpret_cast<const std::function<void()>*>(lParam))(); return TRUE;
    case WM_PAINT: return PaintMinimised() ? TRUE : FALSE;
    case WM_QUERYDRAGICON: return reinterpret_cast<INT_PTR>(m_icon);
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: return ControlColour(message, wParam, lParam);
    case WM_TIMER: m_dialog->OnTimer(static_cast<int>(wParam)); return FALSE;  // and the default processing
    case WM_COMMAND: OnCommand(LOWORD(wParam), HIWORD(wParam)); return TRUE;
    default: return FALSE;
    }
}

void Win32Dialog::OnCommand(int id, int code)
{
    if (id == IDCANCEL) {
        RequestClose();
        return;
    }
    if (code == CBN_SELCHANGE && id == kIdItemSelector) {
        m_dialog->OnItemSelChange();
        return;
    }
    if (code != BN_CLICKED) return;
    switch (id) {
    case kIdOk: m_dialog->OnProbeIdentity(); break;
    case kIdReadButton: m_dialog->OnReadItem(); break;
    case kIdTestButton: m_dialog->OnDutTest(); break;
    case kIdCloseButton: m_dialog->OnCloseButton(); break;
    case kIdAudioLoopButton: m_dialog->OnAudioLoop(); break;
    case kIdWriteButton: m_dialog->OnWriteItem(); break;
    case kIdLoadFileButton: m_dialog->OnLoadFile(); break;
    case kIdUpdateButton: m_dialog->OnUpdate(); break;
    default: break;
    }
}

// The update worker uses the dialog and its fields to the end of its run, and sends its
// changes to this window: the dialog stays until it has ended. Closing is refused
// meanwhile rather than deferred, so that the run's PASS or FAIL stays on the screen.
void Win32Dialog::RequestClose()
{
    if (m_dialog->UpdateRunning() || m_workers.Running() > 0) {
        MessageBeep(MB_ICONEXCLAMATION);
        return;
    }
    EndDialog(m_window, IDCANCEL);
}

bool Win32Dialog::PaintMinimised()
{
    if (!IsIconic(m_window)) return false;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_window, &paint);
    SendMessageA(m_window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(m_window, &client);
    int x = 0;
    int y = 0;
    CMarlinDlg::IconPosition(client.right - client.left, client.bottom - client.top, GetSystemMetrics(SM_CXICON),
                             GetSystemMetrics(SM_CYICON), x, y);
    DrawIcon(dc, x, y, m_icon);
    EndPaint(m_window, &paint);
    return true;
}

// The brush stays the default one; only the text colour of the message view and the
// status box changes. The default processing is asked first, since it sets the system's
// text colour itself.
INT_PTR Win32Dialog::ControlColour(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT brush = DefWindowProcA(m_window, message, wParam, lParam);
    Rgb colour{};
    if (CMarlinDlg::TextColourFor(GetDlgCtrlID(reinterpret_cast<HWND>(lParam)), colour))
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(colour.red, colour.green, colour.blue));
    return static_cast<INT_PTR>(brush);
}

void Win32Dialog::OnWindowThread(const std::function<void()>& call)
{
    if (!m_window || GetCurrentThreadId() == m_windowThread) {
        call();
        return;
    }
    SendMessageA(m_window, kRunOnWindowThread, 0, reinterpret_cast<LPARAM>(&call));
}

LRESULT Win32Dialog::SendToItem(int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    OnWindowThread([&] { result = SendDlgItemMessageA(m_window, id, message, wParam, lParam); });
    return result;
}

void Win32Dialog::SetControlText(int id, const std::string& text)
{
    OnWindowThread([&] { SetDlgItemTextA(m_window, id, text.c_str()); });
}

std::string Win32Dialog::GetControlText(int id)
{
    std::string text;
    OnWindowThread([&] {
        HWND control = GetDlgItem(m_window, id);
        int length = GetWindowTextLengthA(control);
        if (length <= 0) return;
        std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
        int copied = GetWindowTextA(control, buffer.data(), length + 1);
        text.assign(buffer.data(), copied > 0 ? static_cast<size_t>(copied) : 0);
    });
    return text;
}

void Win32Dialog::EnableControl(int id, bool enable)
{
    OnWindowThread([&] { EnableWindow(GetDlgItem(m_window, id), enable ? TRUE : FALSE); });
}

void Win32Dialog::ShowControl(int id, bool show)
{
    OnWindowThread([&] { ShowWindow(GetDlgItem(m_window, id), show ? SW_SHOW : SW_HIDE); });
}

// A point font for the screen: the height in pixels from the tenths of a point and the
// screen's pixels per inch. The fonts are never deleted; they serve the controls for the
// life of the process. The default character set lets the system find glyphs for the
// GBK texts of the message view.
void Win32Dialog::SetControlFont(int id, const char* face, int tenthsOfPoint)
{
    OnWindowThread([&] {
        HDC screen = GetDC(nullptr);
        int height = -MulDiv(tenthsOfPoint, GetDeviceCaps(screen, LOGPIXELSY), 720);
        ReleaseDC(nullptr, screen);
        HFONT font = CreateFontA(height, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
        if (font) SendDlgItemMessageA(m_window, id, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    });
}

int Win32Dialog::AddComboEntry(int id, const std::string& text)
{
    return static_cast<int>(SendToItem(id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}

void Win32Dialog::SetComboItemData(int id, int index, intptr_t data)
{
    SendToItem(id, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data));
}

intptr_t Win32Dialog::GetComboItemData(int id, int index)
{
    return static_cast<intptr_t>(SendToItem(id, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

void Win32Dialog::SetComboSelection(int id, int index) { SendToItem(id, CB_SETCURSEL, static_cast<WPARAM>(index), 0); }

int Win32Dialog::GetComboSelection(int id) { return static_cast<int>(SendToItem(id, CB_GETCURSEL, 0, 0)); }

int Win32Dialog::GetLineCount(int id) { return static_cast<int>(SendToItem(id, EM_GETLINECOUNT, 0, 0)); }

void Win32Dialog::ScrollLines(int id, int lines) { SendToItem(id, EM_LINESCROLL, 0, static_cast<LPARAM>(lines)); }

// The application's message box: OK only, with the exclamation icon that an
// application box carries when none is asked for. It runs on the window's thread, so
// that it is modal to the dialog; a worker waits for it.
void Win32Dialog::ShowMessageBox(const std::string& text)
{
    OnWindowThread([&] { MessageBoxA(m_window, text.c_str(), m_title.c_str(), MB_OK | MB_ICONEXCLAMATION); });
}

// The filter comes in the form "Name (*.ext)|*.ext||": its bars are the separators
// that the open-file dialog wants as NULs.
bool Win32Dialog::ChooseFile(const char* filter, std::string& path)
{
    std::string filterList = filter ? filter : "";
    for (char& c : filterList)
        if (c == '|') c = '\0';
    filterList.push_back('\0');

    bool chosen = false;
    OnWindowThread([&] {
        std::vector<char> file(kChosenPathChars, '\0');
        OPENFILENAMEA dialog = {};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = m_window;
        dialog.lpstrFilter = filterList.c_str();
        dialog.nFilterIndex = 1;
        dialog.lpstrFile = file.data();
        dialog.nMaxFile = kChosenPathChars;
        dialog.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_EXPLORER;
        if (GetOpenFileNameA(&dialog)) {
            path.assign(file.data());
            chosen = true;
        }
    });
    return chosen;
}

void Win32Dialog::StartTimer(int timerId, unsigned intervalMs)
{
    OnWindowThread([&] { SetTimer(m_window, static_cast<UINT_PTR>(timerId), intervalMs, nullptr); });
}

void Win32Dialog::StopTimer(int timerId)
{
    OnWindowThread([&] { KillTimer(m_window, static_cast<UINT_PTR>(timerId)); });
}

// When no thread can be started the work runs here, on the window's thread: the update
// still ends and enables its buttons again, only the window waits for it meanwhile.
void Win32Dialog::StartWorker(std::function<void()> work)
{
    if (!m_workers.Start(work)) work();
}

void Win32Dialog::SetIcon(int iconResource)
{
    OnWindowThread([&] {
        m_icon = LoadIconA(m_instance, MAKEINTRESOURCEA(iconResource));
        SendMessageA(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
        SendMessageA(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
    });
}

}  // namespace station
