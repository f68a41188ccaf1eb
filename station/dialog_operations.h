// The dialog operations, listed once for the interface and for every front that
// implements them. Included inside a class body with DIALOG_OPERATION_ENDING defined:
// "= 0" in DialogOps, "override" in a front (DialogModel, Win32Dialog). It has no
// include guard because each class includes it, and it undefines the ending at its end.
//
// Operations that the update worker calls (texts, enabling, the message view, the
// timer) must be safe to call from the worker thread: a front hands them to the
// thread that owns the window.

virtual void SetControlText(int id, const std::string& text) DIALOG_OPERATION_ENDING;
virtual std::string GetControlText(int id) DIALOG_OPERATION_ENDING;
virtual void EnableControl(int id, bool enable) DIALOG_OPERATION_ENDING;
virtual void ShowControl(int id, bool show) DIALOG_OPERATION_ENDING;
// A font of `face` at `tenthsOfPoint`, kept for the life of the process.
virtual void SetControlFont(int id, const char* face, int tenthsOfPoint) DIALOG_OPERATION_ENDING;

// Combo boxes. AddComboEntry returns the new entry's index.
virtual int AddComboEntry(int id, const std::string& text) DIALOG_OPERATION_ENDING;
virtual void SetComboItemData(int id, int index, intptr_t data) DIALOG_OPERATION_ENDING;
// kComboError for a bad index.
virtual intptr_t GetComboItemData(int id, int index) DIALOG_OPERATION_ENDING;
virtual void SetComboSelection(int id, int index) DIALOG_OPERATION_ENDING;
// kComboError when none is selected.
virtual int GetComboSelection(int id) DIALOG_OPERATION_ENDING;

// The message view: the number of lines it holds, and scrolling it down.
virtual int GetLineCount(int id) DIALOG_OPERATION_ENDING;
virtual void ScrollLines(int id, int lines) DIALOG_OPERATION_ENDING;

// The application's message box with an OK button; returns when it is dismissed.
virtual void ShowMessageBox(const std::string& text) DIALOG_OPERATION_ENDING;
// The open-file dialog; true with the chosen file's full path, false on cancel.
virtual bool ChooseFile(const char* filter, std::string& path) DIALOG_OPERATION_ENDING;

virtual void StartTimer(int timerId, unsigned intervalMs) DIALOG_OPERATION_ENDING;
virtual void StopTimer(int timerId) DIALOG_OPERATION_ENDING;

// Starts `work` on a new worker thread and returns at once.
virtual void StartWorker(std::function<void()> work) DIALOG_OPERATION_ENDING;

virtual void SetIcon(int iconResource) DIALOG_OPERATION_ENDING;

#undef DIALOG_OPERATION_ENDING
