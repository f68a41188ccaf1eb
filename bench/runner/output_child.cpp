// bench_output_child BYTES: writes BYTES bytes of printable text to standard output.
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    long long left = std::atoll(argv[1]);
    std::vector<char> block(1 << 16);
    // Each 64-byte row is letters cycling from A to Z and ends in a newline; 65536 is a multiple
    // of 64, so every full block ends with one.
    for (size_t i = 0; i < block.size(); ++i) block[i] = (i % 64 == 63) ? '\n' : static_cast<char>('A' + i % 26);
    while (left > 0) {
        // Writes full blocks, then the remainder: 100000 bytes gives 65536 and then 34464. A count
        // of zero, a negative count or a non-numeric one writes nothing and returns 0.
        size_t now = left < static_cast<long long>(block.size()) ? static_cast<size_t>(left) : block.size();
        if (std::fwrite(block.data(), 1, now, stdout) != now) return 1;
        left -= static_cast<long long>(now);
    }
    return 0;
}
