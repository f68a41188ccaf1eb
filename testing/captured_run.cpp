#include "captured_run.h"

#include "platform.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace stationtest {
namespace {

// A file of this process's own in the temporary folder, removed when closed. Not
// std::tmpfile(): the Windows C library makes its files in the drive's root under names
// of its own, and under wine it now and then gave a test program none while other test
// programs ran.
class TemporaryFile {
public:
    TemporaryFile()
    {
        static std::atomic<unsigned> count{0};
        m_path = platform::TempDirectory() + platform::kPathSeparator + "captured-run-" +
                 std::to_string(platform::ProcessId()) + "-" + std::to_string(count++) + ".txt";
        m_file = std::fopen(m_path.c_str(), "w+b");
        if (!m_file) throw std::runtime_error("no temporary file: " + m_path);
    }
    ~TemporaryFile()
    {
        std::fclose(m_file);
        std::remove(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    std::FILE* get() const { return m_file; }

private:
    std::string m_path;
    std::FILE* m_file = nullptr;
};

std::string ReadFromStart(std::FILE* file)
{
    std::string text;
    std::fflush(file);
    std::rewind(file);
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    return text;
}

}  // namespace

CapturedRun RunCapturingOutput(const std::function<int(std::FILE* out, std::FILE* err)>& front)
{
    TemporaryFile out;
    TemporaryFile err;
    int status = front(out.get(), err.get());
    return {status, ReadFromStart(out.get()), ReadFromStart(err.get())};
}

std::vector<const char*> ArgumentPointers(const std::vector<std::string>& arguments)
{
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    return pointers;
}

}  // namespace stationtest
