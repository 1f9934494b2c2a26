// The Restart Manager's list of the processes that hold a file. rstrtmgr.dll
// is loaded from the system folder only, on the first question.
#include <windows.h>
#include <restartmanager.h>

#include <vector>

#include "platform/file_holders.h"
#include "platform/wintext.h"

namespace lumora::platform {

namespace {

using StartSession = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
using RegisterResources = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
using GetList = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*);
using EndSession = DWORD(WINAPI*)(DWORD);

// Entry points of rstrtmgr.dll, looked up at run time so that the program has no load-time
// dependency on it. A pointer stays null when the library or that function cannot be found, so
// Usable must be asked before any of them is called.
struct RestartManager {
    StartSession start = nullptr;
    RegisterResources registerResources = nullptr;
    GetList getList = nullptr;
    EndSession end = nullptr;

    RestartManager() {
        HMODULE dll = LoadLibraryExW(L"rstrtmgr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!dll) return;
        start = reinterpret_cast<StartSession>(reinterpret_cast<void*>(GetProcAddress(dll, "RmStartSession")));
        registerResources =
            reinterpret_cast<RegisterResources>(reinterpret_cast<void*>(GetProcAddress(dll, "RmRegisterResources")));
        getList = reinterpret_cast<GetList>(reinterpret_cast<void*>(GetProcAddress(dll, "RmGetList")));
        end = reinterpret_cast<EndSession>(reinterpret_cast<void*>(GetProcAddress(dll, "RmEndSession")));
    }
    bool Usable() const { return start && registerResources && getList && end; }
};

// The first caller runs the constructor, and C++ makes threads that arrive meanwhile wait. The
// lookup therefore happens once, even when it fails.
const RestartManager& Manager() {
    static const RestartManager manager;  // the library stays loaded for the process's life
    return manager;
}

// One Restart Manager session, ended on every way out.
class Session {
public:
    explicit Session(const RestartManager& rm) : rm_(rm) {
        // RmStartSession writes a key of CCH_RM_SESSION_KEY characters and a null, hence the extra
        // element.
        WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
        if (rm_.start(&handle_, 0, key) == ERROR_SUCCESS) open_ = true;
    }
    ~Session() {
        if (open_) rm_.end(handle_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool Open() const { return open_; }
    DWORD Handle() const { return handle_; }

private:
    const RestartManager& rm_;
    DWORD handle_ = 0;
    bool open_ = false;
};

}  // namespace

std::string ProgramsHolding(std::string_view file) {
    const RestartManager& rm = Manager();
    if (!rm.Usable()) return "";
    Session session(rm);
    if (!session.Open()) return "";
    const std::wstring wide = Widen(file);
    LPCWSTR names[] = {wide.c_str()};
    // One file and no processes or services are registered. The early returns from here on rely on
    // session's destructor to end the session.
    if (rm.registerResources(session.Handle(), 1, names, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return "";
    std::vector<RM_PROCESS_INFO> info;
    UINT needed = 0;
    // The first pass offers no room, so any holder gives ERROR_MORE_DATA and the number of entries
    // in needed. With two holders: count 0, needed 2, resize to 2, then success with count 2.
    // Three passes bound the loop should the list keep growing.
    for (int tries = 0; tries < 3; ++tries) {
        UINT count = static_cast<UINT>(info.size());
        DWORD reasons = 0;
        const DWORD status = rm.getList(session.Handle(), &needed, &count, info.empty() ? nullptr : info.data(), &reasons);
        if (status == ERROR_SUCCESS) {
            // count now says how many entries were filled, which is fewer than the room if a
            // program closed the file between the calls.
            info.resize(count);
            break;
        }
        if (status != ERROR_MORE_DATA) return "";
        info.resize(needed);  // the list grew meanwhile: ask again
    }
    std::string out;
    for (const RM_PROCESS_INFO& process : info) {
        const std::string name = Narrow(process.strAppName);
        if (name.empty() || out.find(name) != std::string::npos) continue;
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

}  // namespace lumora::platform
