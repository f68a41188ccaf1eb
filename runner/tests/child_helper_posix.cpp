// A child program for the runner's tests, and (copied as nvscmd.exe) a fake flash tool
// that reports the arguments it was given. This build forks to leave processes behind
// that hold the runner's pipe; child_helper_win32.cpp is the Windows build.
//
//   echo-args ARG...        prints each argument as [ARG]
//   chunks COUNT SIZE       COUNT writes of SIZE bytes, the n-th filled with 'a' + n % 26
//   interleave              alternates writes to standard output and standard error
//   nul                     one write with a NUL inside, then a second write
//   silent                  writes nothing
//   pid                     prints its process id
//   grandchild              leaves a grandchild that writes after the child has exited
//   hang-family PIDFILE     writes "child grandchild" ids to PIDFILE; both then hang
//   orphan PIDFILE          leaves a process that holds the pipe in a session of its own,
//                           its parent gone; writes its id to PIDFILE; the child exits
//   linger                  prints its id, closes its output and lives on for a minute
//   flood PIDFILE COUNT SIZE  writes its id to PIDFILE, then as chunks, then hangs
//   burn|dump|verify|erase|identify ...
//                           fake tool: prints arg0= and argN= lines, then by FAKE_NVSCMD:
//                           unset: identify prints a size line, all print Success;
//                           "fail": a failure text; "hang": never ends;
//                           "flood": 65 MiB of dots, then never ends
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n <= 0) std::exit(3);
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void WriteText(int fd, const std::string& text) { WriteAll(fd, text.data(), text.size()); }

[[noreturn]] void HangForever()
{
    for (;;) pause();
}

int EchoArguments(int argc, char** argv)
{
    for (int i = 2; i < argc; ++i) WriteText(1, std::string("[") + argv[i] + "]\n");
    return 0;
}

int Chunks(int argc, char** argv)
{
    if (argc < 4) return 2;
    int count = std::atoi(argv[2]);
    size_t size = static_cast<size_t>(std::atol(argv[3]));
    for (int n = 0; n < count; ++n) WriteText(1, std::string(size, static_cast<char>('a' + n % 26)));
    return 0;
}

int Interleave()
{
    WriteText(1, "out1\n");
    WriteText(2, "err1\n");
    WriteText(1, "out2\n");
    WriteText(2, "err2\n");
    return 0;
}

int WithNul()
{
    WriteAll(1, "abc\0def\n", 8);
    WriteText(1, "ghi\n");
    return 0;
}

int Grandchild()
{
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        // Writes only once its parent has gone, so the run must outlast the child.
        for (int i = 0; i < 10000 && getppid() == parent; ++i) usleep(1000);
        WriteText(1, "grandchild done\n");
        _exit(0);
    }
    WriteText(1, "child done\n");
    return 0;
}

int HangFamily(int argc, char** argv)
{
    if (argc < 3) return 2;
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) HangForever();
    std::string temporary = std::string(argv[2]) + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) return 2;
    std::fprintf(file, "%d %d\n", static_cast<int>(getpid()), static_cast<int>(pid));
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

// The way a daemon leaves its starter: fork, setsid, fork again, the middle one exits.
int Orphan(int argc, char** argv)
{
    if (argc < 3) return 2;
    pid_t middle = fork();
    if (middle < 0) return 2;
    if (middle == 0) {
        setsid();
        pid_t orphan = fork();
        if (orphan < 0) _exit(2);
        if (orphan == 0) {
            if (!WritePidFile(argv[2], std::to_string(getpid()))) _exit(2);
            HangForever();
        }
        _exit(0);
    }
    int status;
    waitpid(middle, &status, 0);
    return 0;
}

int Linger()
{
    WriteText(1, std::to_string(getpid()) + "\n");
    close(1);
    close(2);
    sleep(60);
    return 0;
}

int Flood(int argc, char** argv)
{
    if (argc < 5 || !WritePidFile(argv[2], std::to_string(getpid()))) return 2;
    int count = std::atoi(argv[3]);
    size_t size = static_cast<size_t>(std::atol(argv[4]));
    for (int n = 0; n < count; ++n) WriteText(1, std::string(size, static_cast<char>('a' + n % 26)));
    HangForever();
}

int FakeTool(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i) WriteText(1, "arg" + std::to_string(i) + "=" + argv[i] + "\n");
    const char* mode = std::getenv("FAKE_NVSCMD");
    std::string behaviour = mode ? mode : "";
    if (behaviour == "hang") HangForever();
    if (behaviour == "flood") {
        // More than the station keeps of a tool's output, and no end.
        const std::string block(1 << 20, '.');
        for (int n = 0; n < 65; ++n) WriteText(1, block);
        HangForever();
    }
    if (behaviour == "fail") {
        WriteText(1, "Error: device not found. Failed\n");
        return 1;
    }
    if (std::strcmp(argv[1], "identify") == 0) WriteText(1, "Flash identity: fake part (2048 KB)\r\n");
    WriteText(1, "Success\r\n");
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
    if (mode == "pid") {
        WriteText(1, std::to_string(getpid()) + "\n");
        return 0;
    }
    if (mode == "grandchild") return Grandchild();
    if (mode == "hang-family") return HangFamily(argc, argv);
    if (mode == "orphan") return Orphan(argc, argv);
    if (mode == "linger") return Linger();
    if (mode == "flood") return Flood(argc, argv);
    if (IsToolVerb(argv[1])) return FakeTool(argc, argv);
    return 2;
}
