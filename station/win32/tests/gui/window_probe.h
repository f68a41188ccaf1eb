// Working another process's windows from outside, as an operator's hand would: every
// look and every action is a window message (or a query of window state); nothing
// reaches into the program. Waits are bounded polls of a condition.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace guitest {

using std::chrono::milliseconds;

// How long a window may take to answer one sent message. A window that does not
// answer within it is taken as hung; the test fails instead of waiting on it.
constexpr milliseconds kAnswerBound{5000};

// Polls `ready` until it is true or `bound` has passed; true when it became true.
bool WaitUntil(const std::function<bool()>& ready, milliseconds bound);

// SendMessageTimeout with kAnswerBound; `answered` is false when the window did not answer.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* answered = nullptr);

// Window text through WM_GETTEXT, as UTF-16 and as UTF-8.
std::wstring WideText(HWND window);
std::string Text(HWND window);
void SetText(HWND window, const std::string& text);

// A GBK (code page 936) text as UTF-16, to compare with what a window shows.
std::wstring FromGbk(const std::string& text);
// UTF-16 as UTF-8, for failure messages.
std::string Printable(const std::wstring& text);

std::string ClassName(HWND window);

// The entries of a combo box, in list order, and each entry's item data.
std::vector<std::string> ComboEntries(HWND combo);
std::vector<LRESULT> ComboItemData(HWND combo);

// Visible top-level dialog windows (class #32770) that `owner` owns: the program's
// message boxes and its open-file dialog.
std::vector<HWND> OwnedDialogs(HWND owner);

// A message box is a dialog with one static text and push buttons only.
bool IsMessageBox(HWND dialog);
// The text of a message box: its one non-empty static control.
std::wstring MessageBoxText(HWND box);

}  // namespace guitest
