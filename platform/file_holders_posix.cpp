// The host has no register of who holds a file: the answer is "unknown".
#include "platform/file_holders.h"

namespace lumora::platform {

std::string ProgramsHolding(std::string_view) { return ""; }

}  // namespace lumora::platform
