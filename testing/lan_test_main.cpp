// The LAN tests run in a network namespace of their own, made before any thread starts:
// port 111 and the tester server's ports are then private to this process, nothing
// reaches another network, and tests run side by side without meeting. Without root,
// a user namespace comes with it (as `unshare -rn` does).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool EnterPrivateNetwork()
{
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "no private network namespace: %s\n", std::strerror(errno));
        return false;
    }
    // A new namespace has only the loopback device, and it is down.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0) close(fd);
    if (!up) std::fprintf(stderr, "loopback does not come up: %s\n", std::strerror(errno));
    return up;
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no network.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    if (!EnterPrivateNetwork()) return 1;
    // Every VISA call of this process is traced into a file of its own, which the
    // trace's test reads.
    const std::string trace = "/tmp/lan-test-trace-" + std::to_string(getpid()) + ".txt";
    setenv("VISA_IO_TRACE", trace.c_str(), 1);
    int result = RUN_ALL_TESTS();
    unlink(trace.c_str());
    return result;
}
