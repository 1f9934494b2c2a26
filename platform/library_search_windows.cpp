/*
 * Narrows the process-wide DLL search; libraries already loaded stay loaded.
 */
#include <windows.h>

#include "platform/library_search.h"

namespace lumora::platform {

void RestrictLibrarySearch() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace lumora::platform
