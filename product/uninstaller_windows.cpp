#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <memory>
#include <random>
#include <utility>

#include "base/winpath.h"
#include "platform/library_search.h"
#include "platform/oserror.h"
#include "platform/process.h"
#include "platform/wintext.h"
#include "product/uninstaller.h"
#include "product/uninstaller_os.h"

namespace lumora::uninstaller {

namespace {

using platform::Narrow;
using platform::Widen;

// Call it straight after the failing system call: cleanup such as LocalFree or RemoveDirectoryW
// may overwrite the thread's last error, which is why callers store the result first.
std::unexpected<Error> LastError(std::string_view action) {
    return std::unexpected(Error(std::string(action) + ": " + platform::SystemMessage(GetLastError())));
}

// True when an open handle is at `name` (no link on the way moved it).
bool SameFinalPath(HANDLE h, const std::wstring& name) {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD n = GetFinalPathNameByHandleW(h, buffer, MAX_PATH * 2, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // On success the count leaves out the terminating null; a count of the buffer's size or more
    // means the path did not fit. Either failure counts as a mismatch.
    if (n == 0 || n >= MAX_PATH * 2) return false;
    std::wstring final(buffer, n);
    // The system answers with a prefix, as in \\?\C:\Temp\x, which the name compared against does
    // not have.
    if (final.starts_with(L"\\\\?\\")) final.erase(0, 4);
    // The temporary folder may be named by its short names.
    wchar_t full[MAX_PATH * 2];
    const DWORD m = GetLongPathNameW(name.c_str(), full, MAX_PATH * 2);
    if (m == 0 || m >= MAX_PATH * 2) return false;
    // Compared ordinally and without regard to case, since the name may be spelled in another case
    // than on the disk.
    return CompareStringOrdinal(final.c_str(), static_cast<int>(final.size()), full, static_cast<int>(m), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace

// Doubles the buffer until the path fits. A count equal to the buffer's size means the path was
// cut off. The sizes run 260, 520, 1040 and so on to 33280, the first one past the limit of 32768,
// where it gives up.
Result<std::string> OwnProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return LastError("failed to read the program's name");
        if (n < path.size()) {
            path.resize(n);
            return Narrow(path);
        }
        if (path.size() >= 32768) return Fail("failed to read the program's name: it is too long");
        path.resize(path.size() * 2);
    }
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

// A box that cannot be shown returns 0, which counts as No.
bool AskYesNo(std::string_view title, std::string_view text) {
    return MessageBoxW(nullptr, Widen(text).c_str(), Widen(title).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
}

void ShowMessage(std::string_view title, std::string_view text, bool warning) {
    MessageBoxW(nullptr, Widen(text).c_str(), Widen(title).c_str(),
                MB_OK | (warning ? MB_ICONWARNING : MB_ICONINFORMATION) | MB_SETFOREGROUND);
}

// The returned PrivateCopy carries the open handles on the folder and the file. Keep it until the
// copy has been started: once the last holder lets go, both can be renamed or deleted again.
Result<PrivateCopy> MakePrivateCopy(std::string_view program, std::string_view copyName) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // A count above MAX_PATH is the size the system would have needed, not a path.
    if (n == 0 || n > MAX_PATH) return LastError("failed to find the temporary folder");

    // Full control for the system and the administrators, nothing for anyone
    // else, and nothing inherited from the user's temporary folder.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return LastError("failed to make a security descriptor");
    // CreateDirectoryW reads the descriptor through this structure, so it is freed only after the
    // loop, or on the way out of it.
    SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};

    std::random_device random;
    std::wstring folder;
    // Only a name already taken leads to another try, up to 17 in all; other errors end the loop
    // at once. An existing folder is never reused, because it would not have this descriptor.
    for (int attempt = 0; folder.empty(); ++attempt) {
        wchar_t name[64];
        std::swprintf(name, 64, L"lumora-uninstall-%08x%08x", random(), random());
        const std::wstring candidate = std::wstring(temp) + name;
        if (CreateDirectoryW(candidate.c_str(), &security)) {
            folder = candidate;
        } else if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 16) {
            auto failure = LastError("failed to make a folder in the temporary folder");
            LocalFree(descriptor);
            return failure;
        }
    }
    LocalFree(descriptor);

    // Held open before anything goes in: from here on nobody can rename it
    // (nor the folders above it) or put another folder in its place.
    HANDLE held = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        auto failure = LastError("failed to open the private folder");
        RemoveDirectoryW(folder.c_str());
        return failure;
    }
    auto hold = std::shared_ptr<void>(held, CloseHandle);
    if (!SameFinalPath(held, folder)) {
        // The handle does not share deletion, so it has to be closed before the folder can be
        // removed.
        hold.reset();
        RemoveDirectoryW(folder.c_str());
        return Fail("failed to make a folder in the temporary folder: it is not where it was made");
    }

    // A copied file takes the security of the folder it is made in.
    const std::wstring copy = folder + L"\\" + Widen(copyName);
    // TRUE makes the copy fail rather than overwrite a file of that name.
    if (!CopyFileW(Widen(program).c_str(), copy.c_str(), TRUE)) {
        auto failure = LastError("failed to copy the uninstaller");
        hold.reset();
        RemoveDirectoryW(folder.c_str());
        return failure;
    }
    // The copy, readable (and so startable) but neither writable nor
    // deletable by anyone until it has been started.
    HANDLE file = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE || !SameFinalPath(file, copy)) {
        auto failure = LastError("failed to hold the uninstaller's copy");
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        hold.reset();
        // The folder now holds the copy, so RemoveDirectoryW alone would fail. Both handles are
        // closed by now, which the deletion needs.
        RemovePrivateFolder(Narrow(folder));
        return failure;
    }
    // Ties the two handles to one pointer, so that the caller keeps or releases them together.
    auto both = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(
        hold, std::shared_ptr<void>(file, CloseHandle));
    return PrivateCopy{Narrow(copy), std::shared_ptr<void>(both, both.get())};
}

// Windows keeps a process's current folder open, which blocks its removal. A failed change is
// ignored and leaves the old folder in place.
void EnterFolder(std::string_view folder) { SetCurrentDirectoryW(Widen(folder).c_str()); }

// Passes the pipe's writing end as a decimal number after "--outcome", the form SendOutcome
// parses. On success the returned Copy owns the reading end, which WaitForOutcome closes.
Result<Copy> StartCopy(std::string_view program, const std::vector<std::string>& args, std::string_view folder) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return LastError("failed to make a pipe");
    std::vector<std::string> all = args;
    all.emplace_back("--outcome");
    all.push_back(std::to_string(reinterpret_cast<std::uintptr_t>(writeEnd)));
    auto started = platform::StartDetached(program, CommandLine(program, all), folder,
                                           reinterpret_cast<std::intptr_t>(writeEnd));
    // The copy holds the only sending end now: the channel ends with it.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return std::unexpected(started.error());
    }
    return Copy{reinterpret_cast<std::intptr_t>(readEnd)};
}

Result<int> WaitForOutcome(Copy& copy) {
    const HANDLE channel = reinterpret_cast<HANDLE>(copy.channel);
    std::string text;
    char buffer[64];
    DWORD n = 0;
    DWORD readError = ERROR_SUCCESS;
    while (text.size() < 64) {
        if (!ReadFile(channel, buffer, sizeof(buffer), &n, nullptr)) {
            readError = GetLastError();
            break;
        }
        if (n == 0) break;
        text.append(buffer, n);
    }
    CloseHandle(channel);
    copy.channel = -1;
    int outcome = 0;
    if (!text.empty() && std::sscanf(text.c_str(), "%d", &outcome) == 1) return outcome;
    if (!text.empty()) return Fail("it sent \"" + text + "\"");
    // The copy's end of the pipe closed with nothing sent: ERROR_BROKEN_PIPE
    // when it ended.
    return std::unexpected(platform::SystemError(readError));
}

Result<void> SendOutcome(std::string_view channel, int outcome) {
    unsigned long long value = 0;
    if (std::sscanf(std::string(channel).c_str(), "%llu", &value) != 1)
        return Fail("no channel to send it through: \"" + std::string(channel) + "\"");
    const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    const std::string text = std::to_string(outcome) + "\n";
    DWORD written = 0;
    const bool sent = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                      written == text.size();
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (!sent) return std::unexpected(platform::SystemError(code));
    return {};
}

Result<void> DeleteAtRestart(std::string_view name) {
    // With the code's condition and the name as its subject, so that a
    // failure another program's hold explains is waited out.
    if (!MoveFileExW(Widen(name).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        const DWORD code = GetLastError();
        return std::unexpected(Error("failed to schedule " + std::string(name) + " for deletion at restart: " +
                                         platform::SystemMessage(code),
                                     platform::ConditionOf(code), std::string(name)));
    }
    return {};
}

// Works on one level only: subfolders are skipped, and a folder that has one stays.
void RemovePrivateFolder(std::string_view folder) {
    const std::wstring wfolder = Widen(folder);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((wfolder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L".." || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
            const std::wstring file = wfolder + L"\\" + name;
            if (!DeleteFileW(file.c_str())) MoveFileExW(file.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    // Fails while a file is still there. Restart deletions run in the order they were scheduled,
    // so the files go before the folder, which must be empty by then.
    if (!RemoveDirectoryW(wfolder.c_str())) MoveFileExW(wfolder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace lumora::uninstaller

int wmain(int argc, wchar_t** argv) {
    // The install folder may be one the user picked and others can write
    // to: libraries the system loads on demand (the dialogs' theme library,
    // say) come from the system folder only, never from beside the program.
    lumora::platform::RestrictLibrarySearch();
    std::vector<std::string> args;
    // Starts at 1 to leave out the program's own name.
    for (int i = 1; i < argc; ++i) args.push_back(lumora::platform::Narrow(argv[i]));
    return lumora::uninstaller::Run(args);
}
