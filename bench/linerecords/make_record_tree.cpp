// Writes a station's BT_Update_Log tree of a given number of record files, as a busy
// line makes them: a run every few seconds, one in ten a FAIL that is run again.
//
//   make_record_tree ROOT FILES [FIRST_ADDRESS [FIRST_DAY]]
//
// FIRST_DAY counts days after 2026-1-1, so that trees of one station can follow each other.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kRunsPerDay = 2000;
constexpr int kSecondsPerRun = 40;
const char kSeparator[] = "\r\r\n\r\r\n";

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROOT FILES [FIRST_ADDRESS [FIRST_DAY]]\n", argv[0]);
        return 2;
    }
    std::string root = std::string(argv[1]) + "/BT_Update_Log";
    long files = std::atol(argv[2]);
    long address = argc > 3 ? std::atol(argv[3]) : 0x100000;
    long firstDay = argc > 4 ? std::atol(argv[4]) : 0;
    ::mkdir(argv[1], 0755);
    ::mkdir(root.c_str(), 0755);
    int year = 2026, month = 1, day = 1;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    auto nextDay = [&]() {
        if (++day > kDays[month - 1]) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
    };
    for (long skipped = 0; skipped < firstDay; ++skipped) nextDay();
    bool retest = false;
    for (long i = 0; i < files; ++i) {
        long inDay = i % kRunsPerDay;
        if (i > 0 && inDay == 0) nextDay();
        char date[32];
        std::snprintf(date, sizeof date, "%d-%d-%d", year, month, day);
        std::string folder = root + "/" + date;
        if (inDay == 0) ::mkdir(folder.c_str(), 0755);
        long second = 8 * 3600 + inDay * kSecondsPerRun;
        bool passed = retest || (i % 10 != 7);
        if (!retest) ++address;
        retest = !passed;
        char addressText[16], trim[16], name[96];
        std::snprintf(addressText, sizeof addressText, "6B2D90%06lX", address & 0xFFFFFF);
        std::snprintf(trim, sizeof trim, "%ld;%ld", 24 + address % 5, address % 13 - 6);
        std::snprintf(name, sizeof name, "%s%s-%ld-%ld-%ld.txt", addressText, date, second / 3600 % 24,
                      second / 60 % 60, second % 60);
        std::string path = folder + "/" + name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) {
            std::perror(path.c_str());
            return 1;
        }
        std::fprintf(file, "%s%s%s%s%s", addressText, kSeparator, trim, kSeparator, passed ? "PASS" : "FAIL");
        std::fclose(file);
    }
    return 0;
}
