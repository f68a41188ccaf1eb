// vxi11-hostile-server --control FILE --counts FILE: the hostile portmapper and core
// channel as a program, for clients that cannot share its process (the Windows build
// under wine). It listens on 127.0.0.1 (the portmapper on port 111), says "listening" on
// its standard output, takes its case from the control file's first line ("read
// big_reply") at every new connection, keeps its counts in the counts file, and ends on
// SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "hostile_server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Stop(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv)
{
    std::string control, counts;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--control") == 0) control = argv[i + 1];
        else if (std::strcmp(argv[i], "--counts") == 0) counts = argv[i + 1];
    }
    if (control.empty() || counts.empty()) {
        std::fprintf(stderr, "usage: %s --control FILE --counts FILE\n", argv[0]);
        return 2;
    }
    std::signal(SIGTERM, Stop);
    std::signal(SIGINT, Stop);
    hostile::Server server;
    if (!server.Listening()) {
        std::fprintf(stderr, "vxi11-hostile-server: %s\n", server.Failure().c_str());
        return 1;
    }
    server.SetControlFiles(control, counts);
    std::printf("listening\n");
    std::fflush(stdout);
    while (!g_stop) usleep(50 * 1000);
    return 0;
}
