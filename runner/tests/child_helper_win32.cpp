// The Windows build of the runner tests' child program and fake flash tool; the same
// modes as child_helper_posix.cpp. Output goes straight to the standard handles, so the
// bytes the tests compare are exactly the bytes written (no CR added before LF).
// Processes left behind are started with the standard handles inherited, so they hold
// the runner's pipe as a forked process does.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes every byte or exits with status 3. WriteFile may take fewer bytes than asked, so the loop
// resumes after the part written; a write of zero bytes counts as failure, so the loop cannot
// spin.
void WriteAll(DWORD stream, const char* data, size_t length)
{
    HANDLE handle = GetStdHandle(stream);
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, static_cast<DWORD>(length), &written, nullptr) || written == 0) std::exit(3);
        data += written;
        length -= written;
    }
}

void WriteText(DWORD stream, const std::string& text) { WriteAll(stream, text.data(), text.size()); }
void WriteOut(const std::string& text) { WriteText(STD_OUTPUT_HANDLE, text); }

[[noreturn]] void HangForever()
{
    // The loop keeps the function from ever returning, as [[noreturn]] requires.
    for (;;) Sleep(INFINITE);
}

// Starts this program again with arguments, sharing the standard handles. Gives the new
// process's id, or 0.
DWORD StartSelf(const std::string& arguments)
{
    char self[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    // Zero is failure, and a length of MAX_PATH means the path was cut short, so neither is used.
    if (length == 0 || length >= MAX_PATH) return 0;
    // The module path is quoted so a directory with spaces reads as one program name; the
    // arguments go in as given, so callers quote their own, as Orphan does for its path.
    std::string text = "\"" + std::string(self, length) + "\" " + arguments;
    // CreateProcessA may write into its command line, so it gets a writable copy ending in NUL.
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');

    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Marked inheritable so the new process, started with inheritance on, gets the same output and
    // error handles and so holds the runner's pipe like a forked process.
    for (HANDLE handle : {startup.hStdOutput, startup.hStdError}) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION started;
    ZeroMemory(&started, sizeof started);
    // The TRUE lets the marked handles pass to the new process; any failure returns 0, which
    // callers read as a failed start.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
        return 0;
    // Only the id is kept; closing both handles leaves nothing of the new process held here.
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return started.dwProcessId;
}

int EchoArguments(int argc, char** argv)
{
    for (int i = 2; i < argc; ++i) WriteOut(std::string("[") + argv[i] + "]\n");
    return 0;
}

int Chunks(int argc, char** argv)
{
    if (argc < 4) return 2;
    int count = std::atoi(argv[2]);
    size_t size = static_cast<size_t>(std::atol(argv[3]));
    // The n-th chunk is filled with 'a' + n % 26, so n = 26 is 'a' again; a test finds each
    // chunk's place by its letter.
    for (int n = 0; n < count; ++n) WriteOut(std::string(size, static_cast<char>('a' + n % 26)));
    return 0;
}

int Interleave()
{
    // Each line goes unbuffered to its own handle, so when both handles are one pipe the reader
    // gets the four lines in this order.
    WriteText(STD_OUTPUT_HANDLE, "out1\n");
    WriteText(STD_ERROR_HANDLE, "err1\n");
    WriteText(STD_OUTPUT_HANDLE, "out2\n");
    WriteText(STD_ERROR_HANDLE, "err2\n");
    return 0;
}

int WithNul()
{
    // The explicit length 8 sends the NUL and what follows; a std::string built from the literal
    // would stop at the NUL.
    WriteAll(STD_OUTPUT_HANDLE, "abc\0def\n", 8);
    WriteOut("ghi\n");
    return 0;
}

int Grandchild()
{
    // The grandchild gets this process's id so it can wait for this process to end before it
    // writes.
    if (StartSelf("grandchild-of " + std::to_string(GetCurrentProcessId())) == 0) return 2;
    WriteOut("child done\n");
    return 0;
}

// Writes only once its parent has gone, so the run must outlast the child.
int GrandchildOf(int argc, char** argv)
{
    if (argc < 3) return 2;
    // SYNCHRONIZE is enough to wait; if the parent is already gone the open fails and the
    // grandchild writes at once.
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    if (parent) {
        // At most ten seconds, so a parent that never ends cannot keep the grandchild from
        // writing.
        WaitForSingleObject(parent, 10000);
        CloseHandle(parent);
    }
    WriteOut("grandchild done\n");
    return 0;
}

int HangFamily(int argc, char** argv)
{
    if (argc < 3) return 2;
    // The grandchild writes nothing and hangs, but through StartSelf it holds the same output
    // handles as this process.
    DWORD grandchild = StartSelf("silent-hang");
    if (grandchild == 0) return 2;
    // Written under a temporary name and renamed, so a reader polling the final name does not see
    // half the ids.
    std::string temporary = std::string(argv[2]) + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) return 2;
    std::fprintf(file, "%lu %lu\n", static_cast<unsigned long>(GetCurrentProcessId()),
                 static_cast<unsigned long>(grandchild));
    std::fclose(file);
    std::rename(temporary.c_str(), argv[2]);
    HangForever();
}

bool WritePidFile(const char* path, const std::string& text)
{
    std::string temporary = std::string(path) + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) return false;
    std::fprintf(file, "%s\n", text.c_str());
    std::fclose(file);
    return std::rename(temporary.c_str(), path) == 0;
}

// Leaves a process that holds the pipe and whose parent has gone.
int Orphan(int argc, char** argv)
{
    if (argc < 3) return 2;
    // Returns 0 as soon as the new process has started, leaving it behind without its parent; 2 if
    // it could not start.
    return StartSelf(std::string("orphan-hang \"") + argv[2] + "\"") == 0 ? 2 : 0;
}

int OrphanHang(int argc, char** argv)
{
    if (argc < 3 || !WritePidFile(argv[2], std::to_string(GetCurrentProcessId()))) return 2;
    HangForever();
}

int Linger()
{
    WriteOut(std::to_string(GetCurrentProcessId()) + "\n");
    // Closing both handles drops this process's hold on the pipe, so the run sees its output end
    // while the process sleeps on for a minute.
    CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
    CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
    Sleep(60 * 1000);
    return 0;
}

int Flood(int argc, char** argv)
{
    if (argc < 5 || !WritePidFile(argv[2], std::to_string(GetCurrentProcessId()))) return 2;
    int count = std::atoi(argv[3]);
    size_t size = static_cast<size_t>(std::atol(argv[4]));
    // It hangs after the chunks with the pipe still open, so only the output bound or the time
    // limit can end the run.
    for (int n = 0; n < count; ++n) WriteOut(std::string(size, static_cast<char>('a' + n % 26)));
    HangForever();
}

int FakeTool(int argc, char** argv)
{
    // Every argument, the program name as arg0 included, is echoed so a test can check the command
    // line the tool got.
    for (int i = 0; i < argc; ++i) WriteOut("arg" + std::to_string(i) + "=" + argv[i] + "\n");
    const char* mode = std::getenv("FAKE_NVSCMD");
    std::string behaviour = mode ? mode : "";
    if (behaviour == "hang") HangForever();
    if (behaviour == "flood") {
        // More than the station keeps of a tool's output, and no end.
        const std::string block(1 << 20, '.');
        // 65 blocks of 1 << 20 bytes make 65 MiB.
        for (int n = 0; n < 65; ++n) WriteOut(block);
        HangForever();
    }
    if (behaviour == "fail") {
        WriteOut("Error: device not found. Failed\n");
        return 1;
    }
    // argv[1] exists here, since main calls FakeTool only once IsToolVerb has matched it.
    if (std::strcmp(argv[1], "identify") == 0) WriteOut("Flash identity: fake part (2048 KB)\r\n");
    // CRLF line ends, passed on byte for byte since nothing translates them.
    WriteOut("Success\r\n");
    return 0;
}

bool IsToolVerb(const char* word)
{
    for (const char* verb : {"burn", "dump", "verify", "erase", "identify"}) {
        if (std::strcmp(word, verb) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "echo-args") return EchoArguments(argc, argv);
    if (mode == "chunks") return Chunks(argc, argv);
    if (mode == "interleave") return Interleave();
    if (mode == "nul") return WithNul();
    if (mode == "silent") return 0;
    // Not one of the modes a test asks for: it is the grandchild HangFamily starts, which writes
    // nothing and hangs.
    if (mode == "silent-hang") HangForever();
    if (mode == "pid") {
        WriteOut(std::to_string(GetCurrentProcessId()) + "\n");
        return 0;
    }
    if (mode == "grandchild") return Grandchild();
    // The process StartSelf starts from Grandchild gets this mode and the starter's id.
    if (mode == "grandchild-of") return GrandchildOf(argc, argv);
    if (mode == "hang-family") return HangFamily(argc, argv);
    if (mode == "orphan") return Orphan(argc, argv);
    // The process StartSelf starts from Orphan gets this mode and the quoted pid file path.
    if (mode == "orphan-hang") return OrphanHang(argc, argv);
    if (mode == "linger") return Linger();
    if (mode == "flood") return Flood(argc, argv);
    if (IsToolVerb(argv[1])) return FakeTool(argc, argv);
    // An unknown mode exits with 2, the same code as missing arguments.
    return 2;
}
