// The five flash operations share one procedure: find the tool, parse the transport,
// run "<tool>" <verb> ["<file>"] -quiet <transport options> and judge the output.
#include "csr_wrapper.h"

#include "command_line.h"

#include <utility>

namespace flashtool {

using runner::GutPipeLine;
using runner::QuoteArgument;
using runner::QuoteProgramPath;

csrWrapper::csrWrapper() = default;
csrWrapper::~csrWrapper() = default;

int32_t csrWrapper::RunTool(VocabularyKey verb, const char* transport, const char* filePath, std::string& output,
                            int32_t* size)
{
    output.clear();
    std::string toolPath;
    if (LocateTool(toolPath) != FLASH_OK) return FLASH_FAIL;

    GutPipeLine pipeLine;
    pipeLine.SetTimeLimit(m_timeLimit);
    pipeLine.SetHeldFile(m_heldFile);

    // Quoted: unquoted, a program directory with a space in it would start another
    // program, the one named by the path's first word.
    std::string prefix;
    if (!QuoteProgramPath(toolPath, prefix)) return FLASH_FAIL;
    prefix += " ";

    std::string optionText;
    if (ParseTransport(transport, optionText) != FLASH_OK) return FLASH_FAIL;
    std::string suffix = std::string(CommandText(kOptionQuiet)) + optionText;

    std::string command = CommandText(verb);
    if (verb != kVerbErase && verb != kVerbIdentify) {
        if (!filePath) return FLASH_FAIL;
        // Quoted with escapes, so that the tool receives the path as one argument
        // whatever it holds.
        command += QuoteArgument(filePath);
    }
    command += " ";

    std::string text;
    int status = pipeLine.Run(prefix, command, suffix, text);
    if (status != runner::RUN_OK) {
        // The operator is told why the station ended the tool; a tool that never ran
        // leaves no text.
        if (runner::RunEndedChild(status)) {
            output = "Flash tool ended: " + runner::RunStatusText(status, m_timeLimit, runner::kDefaultOutputLimit) +
                     ".";
        }
        return FLASH_FAIL;
    }
    int32_t result = CheckSuccess(text.c_str());
    if (result == FLASH_OK && size) result = ParseFlashInfo(text.c_str(), *size);
    output = std::move(text);
    return result;
}

int32_t csrWrapper::Burn(const char* transport, const char* imagePath)
{
    std::string output;
    return Burn(transport, imagePath, output);
}

int32_t csrWrapper::Burn(const char* transport, const char* imagePath, std::string& output)
{
    return RunTool(kVerbBurn, transport, imagePath, output, nullptr);
}

int32_t csrWrapper::Dump(const char* transport, const char* filePath)
{
    std::string output;
    return Dump(transport, filePath, output);
}

int32_t csrWrapper::Dump(const char* transport, const char* filePath, std::string& output)
{
    return RunTool(kVerbDump, transport, filePath, output, nullptr);
}

int32_t csrWrapper::Verify(const char* transport, const char* filePath)
{
    std::string output;
    return Verify(transport, filePath, output);
}

int32_t csrWrapper::Verify(const char* transport, const char* filePath, std::string& output)
{
    return RunTool(kVerbVerify, transport, filePath, output, nullptr);
}

int32_t csrWrapper::Erase(const char* transport)
{
    std::string output;
    return Erase(transport, output);
}

int32_t csrWrapper::Erase(const char* transport, std::string& output)
{
    return RunTool(kVerbErase, transport, nullptr, output, nullptr);
}

int32_t csrWrapper::Identify(const char* transport, int32_t& size)
{
    std::string output;
    return Identify(transport, size, output);
}

int32_t csrWrapper::Identify(const char* transport, int32_t& size, std::string& output)
{
    return RunTool(kVerbIdentify, transport, nullptr, output, &size);
}

}  // namespace flashtool
