// The chip library's flat exports as plover-cli knows them: one table of every export
// beyond the open and close calls, with its arguments and how its result is judged.
// The tool parses, runs, prints and lists from this table alone.
#pragma once

#include <string>
#include <vector>

#include "export_call.h"

namespace plovercli {

enum class ResultRule {
    kOneIsSuccess,       // 1 for success, 0 for failure
    kPortWordOrFailure,  // the port word (0 to 65535), or -1 for failure
};

struct ChipExport {
    const char* name;    // EX_CSR_...
    const char* family;  // heading of --list
    std::vector<Argument> arguments;
    int (*run)(ExportCall& call);
    ResultRule rule = ResultRule::kOneIsSuccess;
};

const std::vector<ChipExport>& ChipExports();

// By full name (EX_CSR_GetBDAddress) or without the EX_CSR_ prefix (GetBDAddress), in
// any case; null when there is no such export.
const ChipExport* FindExport(const std::string& name);

bool Succeeded(const ChipExport& chipExport, int result);

}  // namespace plovercli
