// csrWrapper is the station's interface to the chip vendor's flash programming tool,
// nvscmd.exe, which must lie in the station's program directory. Each flash operation
// finds the tool afresh, turns the transport string ("SPITRANS=DBG SPIPORT=1") into the
// tool's transport options, builds the command line from a fixed vocabulary, runs it
// through its own GutPipeLine and judges the tool's last word. The wrapper also sizes a
// firmware image by its data lines.
//
// Every operation blocks until the tool has closed its output (or the run's time limit
// has ended it) and returns a code; none throws, shows a message or writes a log.
#pragma once

#include "gut_pipe_line.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace flashtool {

// The runner's bounds, in the wrapper's own terms: a burn of the largest image takes a few
// minutes, well inside the runner's default time limit.
using runner::kDefaultRunTimeLimit;
using runner::kNoHeldFile;
using runner::kNoTimeLimit;

// Flash results. Callers treat every non-zero value as failure.
constexpr int32_t FLASH_OK = 0;
constexpr int32_t FLASH_FAIL = 0x1800;     // failure of any kind
constexpr int32_t FLASH_NO_TOOL = 0x1801;  // nvscmd.exe is not in the program directory;
                                           // only CheckTool and LocateTool return it

// Keys of the tool's command vocabulary (CommandText). The numbers are the tool driver's
// own and part of CommandText's contract; key 9 has no row.
enum VocabularyKey : int {
    kVerbBurn = 0,
    kVerbDump = 1,
    kVerbErase = 2,
    kVerbVerify = 3,
    kVerbIdentify = 4,
    kTransportUsb = 5,       // kind letter U
    kTransportLpt = 6,       // kind letter L
    kTransportUsbDebug = 7,  // kind letter D, the station's USB-debug choice
    kTransportTrbDebug = 8,  // kind letter T, the station's TRB-debug choice
    kOptionNoRun = 10,       // used by no operation
    kOptionQuiet = 11,       // first option of every command line
    kToolCommand = 12,       // the file name and a space; used by no operation
    kToolFileName = 13,
};

// Directory of the running executable, ending with the path separator; empty when the
// system cannot tell.
std::string ProgramDirectory();

// What the line's run records keep of an image besides its line count.
struct ImageFacts {
    uint64_t size = 0;   // bytes read
    std::string sha256;  // 64 lower-case hexadecimal digits
};

class csrWrapper {
public:
    csrWrapper();
    virtual ~csrWrapper();

    // Text inputs are NUL-terminated 8-bit strings; a null pointer gives FLASH_FAIL. The
    // output argument is emptied on entry and receives the tool's text whenever the tool
    // ran to the end of its output.
    int32_t Burn(const char* transport, const char* imagePath);
    int32_t Burn(const char* transport, const char* imagePath, std::string& output);
    int32_t Dump(const char* transport, const char* filePath);
    int32_t Dump(const char* transport, const char* filePath, std::string& output);
    int32_t Verify(const char* transport, const char* filePath);
    int32_t Verify(const char* transport, const char* filePath, std::string& output);
    int32_t Erase(const char* transport);
    int32_t Erase(const char* transport, std::string& output);
    // size is written only when the tool ended in success: the flash size in bytes, or 0
    // when no size line could be read.
    int32_t Identify(const char* transport, int32_t& size);
    int32_t Identify(const char* transport, int32_t& size, std::string& output);

    // Counts the image's lines that begin with an at sign; FLASH_OK when there is one.
    int32_t CountImageLines(const char* imagePath, int32_t& count);
    // The same, and in the same pass over the file its size and SHA-256, written
    // whenever the whole file could be read (a file without data lines too). `facts` is
    // emptied on entry.
    int32_t CountImageLines(const char* imagePath, int32_t& count, ImageFacts& facts);

    int32_t CheckTool();
    int32_t LocateTool(std::string& path);

    // Option text for the tool, e.g. "-deviceid 4 0 -usbdbg 1". The text is limited to
    // 31 characters and the port to a 32-bit number; anything longer is refused.
    int32_t ParseTransport(const char* transport, std::string& optionText);
    // Text of the command vocabulary for key (a VocabularyKey), or null when no row has
    // that key.
    const char* CommandText(int key) const;

    // FLASH_OK when the last word of the tool's output is "Success".
    int32_t CheckSuccess(const char* text);
    // Reads the flash size from the first "Flash identity:" or "Total Size:" line.
    int32_t ParseFlashInfo(const char* text, int32_t& size);

    // Bound on each run of the tool; a tool that keeps its output open longer is ended
    // and the operation fails. kNoTimeLimit removes the bound.
    void SetTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }
    // An open file that each run of the tool holds while the tool, or anything it starts,
    // lives (GutPipeLine::SetHeldFile): the station's mark that a burn is under way.
    void SetHeldFile(intptr_t file) { m_heldFile = file; }

private:
    int32_t RunTool(VocabularyKey verb, const char* transport, const char* filePath, std::string& output,
                    int32_t* size);

    std::chrono::milliseconds m_timeLimit = kDefaultRunTimeLimit;
    intptr_t m_heldFile = kNoHeldFile;
};

}  // namespace flashtool
