#include "platform/library_search.h"

namespace lumora::platform {

// The host's loader takes libraries from the system's paths and the
// program's RUNPATH, never from the current folder.
void RestrictLibrarySearch(WindowUse) {}

}  // namespace lumora::platform
