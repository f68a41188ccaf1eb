/*
 * Looks at and drives another process's windows through messages and window queries alone. Each
 * query message goes through Send, which gives up after kAnswerBound or at once for a hung window,
 * so a stuck program produces zero or placeholder answers instead of blocking the test. Waits are
 * WaitUntil loops that poll a condition. Window text comes back as UTF-16 and is turned into UTF-8
 * by Printable for messages, while FromGbk converts expected GBK text into UTF-16 for comparison.
 * OwnedDialogs, IsMessageBox and MessageBoxText together find the program's dialogs and read its
 * message boxes.
 */
#include "window_probe.h"

namespace guitest {

namespace {

// Between two looks at a condition: short against the bounds, long enough to leave the
// machine to the program under test.
constexpr DWORD kPollIntervalMs = 20;

// This carries the owner and the results through EnumWindows' LPARAM.
struct OwnedSearch {
    HWND owner;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectOwned(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<OwnedSearch*>(parameter);
    // #32770 is the system dialog class. Each callback returns TRUE, so the enumeration goes on
    // and collects every match.
    if (GetWindow(window, GW_OWNER) == search->owner && IsWindowVisible(window) && ClassName(window) == "#32770")
        search->found.push_back(window);
    return TRUE;
}

BOOL CALLBACK CollectChildren(HWND window, LPARAM parameter)
{
    reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
    return TRUE;
}

std::vector<HWND> Children(HWND parent)
{
    std::vector<HWND> children;
    // EnumChildWindows visits descendants at every depth, not only direct children.
    EnumChildWindows(parent, CollectChildren, reinterpret_cast<LPARAM>(&children));
    return children;
}

}  // namespace

// `ready` is checked at least once even when `bound` is zero, and it is checked once more before a
// timeout is declared.
bool WaitUntil(const std::function<bool()>& ready, milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Sleep(kPollIntervalMs);
    }
}

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* answered)
{
    DWORD_PTR result = 0;
    // SMTO_ABORTIFHUNG makes the call return at once for a window the system already sees as hung,
    // instead of waiting out the bound.
    LRESULT sent = SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG,
                                       static_cast<UINT>(kAnswerBound.count()), &result);
    if (answered) *answered = sent != 0;
    // A failed send returns 0, which a caller can tell apart from a real zero only through
    // `answered`.
    return sent ? static_cast<LRESULT>(result) : 0;
}

std::string Text(HWND window) { return Printable(WideText(window)); }

std::wstring WideText(HWND window)
{
    bool answered = false;
    LRESULT length = Send(window, WM_GETTEXTLENGTH, 0, 0, &answered);
    if (!answered) return L"<no answer>";
    // The extra character is room for the terminator. WM_GETTEXT returns the number of characters
    // copied without it, which is the size the string is cut back to, and an unanswered second
    // send leaves it empty.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    LRESULT copied = Send(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]));
    text.resize(static_cast<size_t>(copied));
    return text;
}

void SetText(HWND window, const std::string& text)
{
    DWORD_PTR result = 0;
    // The ANSI form sends bytes in this process's code page, and the system converts them for a
    // Unicode window.
    SendMessageTimeoutA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG,
                        static_cast<UINT>(kAnswerBound.count()), &result);
}

std::wstring FromGbk(const std::string& text)
{
    constexpr UINT kGbk = 936;
    // The first call only measures the result and the second one fills it. Empty input makes both
    // calls return 0, which yields an empty string.
    int length = MultiByteToWideChar(kGbk, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(kGbk, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string Printable(const std::wstring& text)
{
    int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], length, nullptr, nullptr);
    return narrow;
}

std::string ClassName(HWND window)
{
    char name[64] = {};
    // The buffer is zeroed, so a failed query gives an empty name. Names longer than 63 characters
    // are cut short.
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::vector<std::string> ComboEntries(HWND combo)
{
    std::vector<std::string> entries;
    LRESULT count = Send(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        LRESULT length = Send(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // CB_ERR is -1; it is treated as an empty entry so that the buffer size stays valid.
        if (length == CB_ERR) length = 0;
        std::wstring entry(static_cast<size_t>(length) + 1, L'\0');
        LRESULT copied = Send(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&entry[0]));
        entry.resize(copied == CB_ERR ? 0 : static_cast<size_t>(copied));
        entries.push_back(Printable(entry));
    }
    return entries;
}

std::vector<LRESULT> ComboItemData(HWND combo)
{
    std::vector<LRESULT> data;
    LRESULT count = Send(combo, CB_GETCOUNT, 0, 0);
    // If CB_GETCOUNT fails or goes unanswered, the count is negative or zero, and the loop then
    // adds nothing.
    for (LRESULT i = 0; i < count; ++i) data.push_back(Send(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0));
    return data;
}

std::vector<HWND> OwnedDialogs(HWND owner)
{
    OwnedSearch search{owner, {}};
    EnumWindows(CollectOwned, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool IsMessageBox(HWND dialog)
{
    std::vector<HWND> children = Children(dialog);
    // A dialog with no children does not count, and any control other than a static or a button,
    // such as an edit, rules the dialog out.
    if (children.empty()) return false;
    for (HWND child : children) {
        std::string kind = ClassName(child);
        if (kind != "Static" && kind != "Button") return false;
    }
    return true;
}

std::wstring MessageBoxText(HWND box)
{
    // Static controls with empty text are passed over, and the first static with text is taken.
    for (HWND child : Children(box)) {
        if (ClassName(child) != "Static") continue;
        std::wstring text = WideText(child);
        if (!text.empty()) return text;
    }
    return L"";
}

}  // namespace guitest
