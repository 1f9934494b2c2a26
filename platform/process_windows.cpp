#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/handle_windows.h"
#include "platform/oserror.h"
#include "platform/process.h"
#include "platform/wintext.h"

namespace lumora::platform {

namespace {

// Call it straight after the failing call, before another one can replace the thread's last error.
// In a return statement it runs before the local handles are closed, so their cleanup cannot
// change the code.
std::unexpected<Error> LastError() { return SystemFailure(GetLastError()); }

// A process thread attribute list, deleted when the object goes.
class AttributeList {
public:
    // The first initialization call is expected to fail: it only reports the bytes needed for
    // count attributes. The second sets up the list inside buffer_.
    explicit AttributeList(DWORD count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        buffer_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        // A null list_ tells the caller of the failure through get() and keeps the destructor from
        // deleting a list that was not set up.
        if (!InitializeProcThreadAttributeList(list_, count, 0, &size)) list_ = nullptr;
    }
    // Not copyable, because list_ points into this object's own buffer_ and the list must be
    // deleted once.
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() {
        if (list_) DeleteProcThreadAttributeList(list_);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<unsigned char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The TRUE makes the handle inheritable, which a handle must be to stand in the inheritance list
// of StartDetached.
UniqueHandle OpenNullDevice(DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    return UniqueHandle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

ProcessId CurrentProcessId() { return GetCurrentProcessId(); }

Result<std::vector<ProcessId>> ListProcesses() {
    std::vector<DWORD> ids(1024);
    for (;;) {
        DWORD bytes = 0;
        const DWORD capacity = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        if (!EnumProcesses(ids.data(), capacity, &bytes)) return LastError();
        // A full buffer may mean that there were more processes than room.
        if (bytes < capacity) {
            ids.resize(bytes / sizeof(DWORD));
            break;
        }
        // For example, 1024 IDs make 4096 bytes; if all 4096 come back filled, the next round asks
        // with room for 2048.
        ids.resize(ids.size() * 2);
    }
    std::vector<ProcessId> out(ids.begin(), ids.end());
    std::sort(out.begin(), out.end());
    // unique drops only neighbouring duplicates, so the sort has to come first.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

namespace {

// The image path of an open process, or nothing once it has ended: a
// process that has ended but is still held open by someone is no longer
// running.
std::optional<std::string> ImagePathOf(HANDLE process) {
    DWORD exitCode = 0;
    if (GetExitCodeProcess(process, &exitCode) && exitCode != STILL_ACTIVE) return std::nullopt;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(path.size());
        if (QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
            path.resize(size);
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) return std::nullopt;
        path.resize(path.size() * 2);
    }
    return Narrow(path);
}

}  // namespace

std::optional<std::string> ProcessImagePath(ProcessId pid) {
    if (pid == 0 || pid == 4) return std::nullopt;
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    return ImagePathOf(process.get());
}

std::optional<std::string> ProcessImageName(ProcessId pid) {
    // These two IDs are answered here because ProcessImagePath gives nothing for them.
    if (pid == 0) return "System Idle Process";
    if (pid == 4) return "System";
    std::optional<std::string> path = ProcessImagePath(pid);
    if (!path) return std::nullopt;
    const size_t slash = path->find_last_of("\\/");
    return slash == std::string::npos ? *path : path->substr(slash + 1);
}

struct Process::Impl {
    UniqueHandle handle;
};

Process::Process(ProcessId pid, std::unique_ptr<Impl> impl) : pid_(pid), impl_(std::move(impl)) {}
Process::Process(Process&& other) noexcept = default;
Process& Process::operator=(Process&& other) noexcept = default;
Process::~Process() = default;

Result<Process> Process::Open(ProcessId pid) {
    auto impl = std::make_unique<Impl>();
    constexpr DWORD kAsk = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
    impl->handle = UniqueHandle(OpenProcess(kAsk | PROCESS_TERMINATE, FALSE, pid));
    // No process was opened by the refused call: this is the first handle.
    if (!impl->handle && GetLastError() == ERROR_ACCESS_DENIED)
        impl->handle = UniqueHandle(OpenProcess(kAsk, FALSE, pid));
    if (!impl->handle) return LastError();
    return Process(pid, std::move(impl));
}

std::optional<std::string> Process::ImagePath() const {
    if (!impl_) return std::nullopt;
    return ImagePathOf(impl_->handle.get());
}

namespace {

// The visible top-level windows of a process that no other window owns:
// those a user would close it by. The process is held open by the caller,
// so its ID cannot pass to another process meanwhile.
std::vector<HWND> MainWindows(DWORD pid) {
    struct Search {
        DWORD pid;
        std::vector<HWND> windows;
    } search{pid, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s.pid && IsWindowVisible(window) && !GetWindow(window, GW_OWNER)) s.windows.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.windows;
}

// Sends a message and waits up to `timeout` for it to be handled; a window
// whose thread has stopped taking messages gives up at once. The answer, or
// nothing when none came.
std::optional<LRESULT> Ask(HWND window, UINT message, WPARAM wp, LPARAM lp, std::chrono::milliseconds timeout) {
    DWORD_PTR answer = 0;
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, 0x7FFFFFFF);
    if (!SendMessageTimeoutW(window, message, wp, lp, SMTO_NORMAL | SMTO_ABORTIFHUNG, static_cast<UINT>(ms), &answer))
        return std::nullopt;
    return static_cast<LRESULT>(answer);
}

}  // namespace

Result<CloseAnswer> Process::AskToClose(std::chrono::milliseconds answerWait) {
    if (!impl_) return SystemFailure(ERROR_INVALID_HANDLE);
    const std::vector<HWND> windows = MainWindows(pid_);
    if (windows.empty()) return CloseAnswer::NoWindow;
    std::vector<HWND> asked;
    for (HWND window : windows) {
        const std::optional<LRESULT> agreed = Ask(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, answerWait);
        // A window closed meanwhile has nothing more to say.
        if (!agreed && !IsWindow(window)) continue;
        if (!agreed) return CloseAnswer::NoAnswer;
        asked.push_back(window);
        if (*agreed == FALSE) {
            // As at a cancelled shutdown: the windows asked so far learn
            // that nothing ends.
            for (HWND told : asked) Ask(told, WM_ENDSESSION, FALSE, ENDSESSION_CLOSEAPP, answerWait);
            return CloseAnswer::Declined;
        }
    }
    for (HWND window : asked) {
        Ask(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, answerWait);
        // Most programs close on WM_CLOSE rather than at the end of a
        // session. Posted: a program may now ask its user what to save,
        // however long that takes.
        if (IsWindow(window)) PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return CloseAnswer::Closing;
}

Result<void> Process::Terminate(uint32_t exitCode) {
    // impl_ is null once this object has been moved from.
    if (!impl_) return SystemFailure(ERROR_INVALID_HANDLE);
    if (!TerminateProcess(impl_->handle.get(), exitCode)) return LastError();
    return {};
}

Result<bool> Process::WaitForExit(std::chrono::milliseconds timeout) {
    if (!impl_) return SystemFailure(ERROR_INVALID_HANDLE);
    // A negative timeout becomes 0, a mere check. The upper bound stays one below INFINITE, which
    // would wait without end.
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
    switch (WaitForSingleObject(impl_->handle.get(), static_cast<DWORD>(ms))) {
    case WAIT_OBJECT_0:
        return true;
    case WAIT_TIMEOUT:
        return false;
    default:
        return LastError();
    }
}

Result<ProcessId> StartDetached(std::string_view program, std::string_view commandLine,
                                std::string_view workingFolder, std::intptr_t passedHandle) {
    UniqueHandle nullIn = OpenNullDevice(GENERIC_READ);
    if (!nullIn) return LastError();
    UniqueHandle nullOut = OpenNullDevice(GENERIC_WRITE);
    if (!nullOut) return LastError();

    // Only the null device's handles (and the passed one) go to the new
    // process, not every inheritable handle this process holds.
    AttributeList attributes(1);
    if (!attributes.get()) return LastError();
    // The attribute list keeps a pointer to this array, not a copy, so the array must outlive
    // CreateProcessW and must not grow after UpdateProcThreadAttribute.
    std::vector<HANDLE> inherited = {nullIn.get(), nullOut.get()};
    if (passedHandle != -1) {
        const HANDLE passed = reinterpret_cast<HANDLE>(passedHandle);
        if (!SetHandleInformation(passed, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return LastError();
        inherited.push_back(passed);
    }
    if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr))
        return LastError();

    STARTUPINFOEXW si{};
    // The size of the extended record, not of the inner one, goes with
    // EXTENDED_STARTUPINFO_PRESENT below.
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nullIn.get();
    si.StartupInfo.hStdOutput = nullOut.get();
    si.StartupInfo.hStdError = nullOut.get();
    si.lpAttributeList = attributes.get();

    const std::wstring wprogram = Widen(program);
    std::wstring wcommand = Widen(commandLine);  // CreateProcessW may write into it
    const std::wstring wfolder = Widen(workingFolder);
    PROCESS_INFORMATION pi{};
    // Inheritance must be TRUE for the handle list to work; the list then narrows it. The null
    // environment hands on this process's own, and an empty folder means its current directory.
    if (!CreateProcessW(wprogram.c_str(), wcommand.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                        wfolder.empty() ? nullptr : wfolder.c_str(), &si.StartupInfo, &pi))
        return LastError();
    // Owning both handles closes them on return; the new process runs on regardless.
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    return static_cast<ProcessId>(pi.dwProcessId);
}

}  // namespace lumora::platform
