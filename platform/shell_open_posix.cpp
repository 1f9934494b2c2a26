/*
 * Refuses every request with a fixed error, so callers must handle failure.
 */
#include "platform/shell_open.h"

namespace lumora::platform {

Result<void> OpenUnelevated(std::string_view, std::string_view) {
    return Fail("failed to start as the desktop's user: the host has no desktop shell that runs unelevated");
}

}  // namespace lumora::platform
