#include "csr_wrapper.h"

#include "platform.h"

namespace flashtool {

std::string ProgramDirectory()
{
    std::string path = platform::ExecutablePath();
    size_t separator = path.rfind(platform::kPathSeparator);
    if (separator == std::string::npos) return std::string();
    return path.substr(0, separator + 1);
}

int32_t csrWrapper::LocateTool(std::string& path)
{
    path.clear();
    // Looked up afresh each time, so the tool may be copied in while the station runs.
    // Without a program directory the tool is not looked for in the current one.
    std::string directory = ProgramDirectory();
    if (directory.empty()) return FLASH_NO_TOOL;
    std::string candidate = directory + CommandText(kToolFileName);
    if (!platform::PathExists(candidate)) return FLASH_NO_TOOL;
    path = candidate;
    return FLASH_OK;
}

int32_t csrWrapper::CheckTool()
{
    std::string path;
    return LocateTool(path);
}

}  // namespace flashtool
