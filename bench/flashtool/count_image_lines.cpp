// count_image_lines IMAGE: prints the number of the image's lines that begin with an at
// sign, as the station counts them before a burn.
#include "csr_wrapper.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: count_image_lines IMAGE\n");
        return 2;
    }
    flashtool::csrWrapper wrapper;
    int32_t count = 0;
    int32_t result = wrapper.CountImageLines(argv[1], count);
    std::printf("%d\n", static_cast<int>(count));
    return result == flashtool::FLASH_OK ? 0 : 1;
}
