// The flash tool and everything it starts, as one family the runner can end as a whole.
//
// The tool is not the station's child: a small supervisor process is forked for each run
// and starts the tool itself. The supervisor marks itself a child subreaper, so every
// descendant of the tool that loses its parent - a helper that double-forks and calls
// setsid to leave the tool's process group and session included - is adopted by the
// supervisor instead of by init. Ending the family is then complete: the supervisor kills
// its children until it has none left. The mark is set on the supervisor and not on the
// station process, because a subreaper adopts every orphan below it: on the station it
// would make the station the parent of processes that other parts of the station know
// nothing of, and whose exit statuses nobody would collect.
//
// When the run ends normally (the tool's output has closed) the station tells the
// supervisor to let the family go and it exits; whatever the tool left running goes on,
// adopted by the system as on Windows, where the runner's job object is closed without
// ending its processes. The station reaps the supervisor in either case, so a run leaves
// no zombie.
//
// A station that dies during a run takes the family with it. The supervisor learns it in
// two ways: its end of the control channel closes without a word, and the system sends it
// a death signal (asked for at its start, after which it checks that the station that
// forked it is still its parent, since a signal asked for too late is never sent).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace runner {

class ProcessFamily {
public:
    ProcessFamily() = default;
    // Ends the family unless Release was called.
    ~ProcessFamily();

    ProcessFamily(const ProcessFamily&) = delete;
    ProcessFamily& operator=(const ProcessFamily&) = delete;

    // Starts arguments[0] (looked up on PATH when it holds no slash) with outputFd as its
    // standard output and standard error and the station's standard input; heldFile,
    // unless -1, stays open in the tool and everything it starts. False when the program
    // could not be started; nothing is left running then.
    bool Start(const std::vector<std::string>& arguments, int outputFd, int heldFile = -1);

    // The tool's output has ended: let the supervisor go and reap it.
    void Release() noexcept;
    // Ends the tool and every process it started, then reaps the supervisor.
    void End() noexcept;

private:
    void Finish(bool endFamily) noexcept;

    pid_t m_supervisor = -1;
    int m_control = -1;
};

}  // namespace runner
