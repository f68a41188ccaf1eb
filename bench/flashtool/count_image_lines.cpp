// count_image_lines [--digest] IMAGE: prints the number of the image's lines that begin
// with an at sign, as the station counts them before a burn. With --digest the count is
// the one that also takes the image's size and SHA-256 in the same pass, as the station
// does for its run records; the size and digest follow the count on the line.
#include "csr_wrapper.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool digest = argc == 3 && std::strcmp(argv[1], "--digest") == 0;
    if (argc != 2 && !digest) {
        std::fprintf(stderr, "usage: count_image_lines [--digest] IMAGE\n");
        return 2;
    }
    const char* image = argv[argc - 1];
    flashtool::csrWrapper wrapper;
    int32_t count = 0;
    int32_t result;
    if (digest) {
        flashtool::ImageFacts facts;
        result = wrapper.CountImageLines(image, count, facts);
        std::printf("%d %llu %s\n", static_cast<int>(count), static_cast<unsigned long long>(facts.size),
                    facts.sha256.c_str());
    } else {
        result = wrapper.CountImageLines(image, count);
        std::printf("%d\n", static_cast<int>(count));
    }
    return result == flashtool::FLASH_OK ? 0 : 1;
}
