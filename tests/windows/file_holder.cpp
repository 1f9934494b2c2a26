// file_holder.exe <file> <milliseconds> <ready mark>: holds <file> open for
// reading with read sharing only (as a scanner or an indexer does), makes
// the file <ready mark> once it holds it, and lets go after <milliseconds>
// (a negative number: never; the test ends the program).
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 3;
    HANDLE ready = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 4;
    CloseHandle(ready);
    const long ms = std::wcstol(argv[2], nullptr, 10);
    Sleep(ms < 0 ? INFINITE : static_cast<DWORD>(ms));
    CloseHandle(held);
    return 0;
}
