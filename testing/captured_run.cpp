#include "captured_run.h"

#include <memory>
#include <stdexcept>

namespace stationtest {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TemporaryFile = std::unique_ptr<std::FILE, FileCloser>;

TemporaryFile MakeTemporaryFile()
{
    TemporaryFile file(std::tmpfile());
    if (!file) throw std::runtime_error("no temporary file");
    return file;
}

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
    TemporaryFile out = MakeTemporaryFile();
    TemporaryFile err = MakeTemporaryFile();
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
