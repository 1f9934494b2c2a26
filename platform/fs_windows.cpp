// The file system with Win32 and native calls on UTF-16 names. The
// no-follow operations open every element relative to the handle of the
// folder before it (NtCreateFile with a root directory), never following a
// reparse point there, check the handle's attributes and that its final path
// is the folder's own followed by the element, and act through the handle.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/handle_windows.h"
#include "platform/oserror.h"
#include "platform/rights_windows.h"
#include "platform/wintext.h"

namespace lumora::platform {


// Owns one open folder handle and closes it on destruction. It is shared through a shared_ptr or
// kept as a local, and must not be copied, since two copies would close the same handle twice.
struct Folder::Handle {
    HANDLE h = nullptr;
    // Used to build error messages and the names handed back to callers. Entries are opened
    // through h, so this text plays no part in finding them.
    std::string name;       // the engine's name
    // The prefix that Examine expects in front of an entry's own final path. It is taken when the
    // folder is opened and is not refreshed afterwards.
    std::wstring finalPath;  // as GetFinalPathNameByHandleW gives it
    ~Handle() {
        if (h) CloseHandle(h);
    }
};

// Where a file made by Folder::CreateNewFile lives. The shared pointer keeps the folder's handle
// open for as long as the writer may need it, so Discard can reopen the leaf relative to that
// folder even after the Folder object is gone.
struct FileWriter::Place {
    std::shared_ptr<const Folder::Handle> folder;
    std::string leaf;
};

namespace {

// The security descriptor to make an entry with: nullptr (inherited) or
// Rights::Program's, which the system must be able to make.
Result<PSECURITY_DESCRIPTOR> SecurityFor(Rights rights, bool folder, std::string_view action, std::string_view name) {
    // A null descriptor is a success value here: the system then applies the inherited rights. For
    // other rights a null from ProgramSecurity is an error, so an entry is not quietly made with
    // inherited rights instead.
    if (rights == Rights::Inherited) return nullptr;
    PSECURITY_DESCRIPTOR security = ProgramSecurity(folder);
    if (!security) return SystemFailure(action, name, ERROR_INVALID_SECURITY_DESCR);
    return security;
}

constexpr const char* kIsLink = "it is a link";
// Sharing everything lets several handles to one entry coexist. RemoveTreeAt depends on this: it
// holds a handle with DELETE access while it opens the same folder again, and that second open
// fails unless it shares deletion.
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Listing and traversal serve the entries below, FILE_READ_ATTRIBUTES serves the tag query, and
// SYNCHRONIZE is required for a handle used synchronously.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// The same names on every call, so that a folder and its entries compare.
constexpr DWORD kFinalPathFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_NT;

// Search handles need FindClose rather than CloseHandle, and their failure value is
// INVALID_HANDLE_VALUE rather than null, hence a separate owner. Copying is disabled so that a
// search is closed once.
class FindHandle {
public:
    explicit FindHandle(HANDLE h) : h_(h) {}
    ~FindHandle() {
        if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// ERROR_PATH_NOT_FOUND means that a folder on the way is absent, which leaves the entry just as
// missing as ERROR_FILE_NOT_FOUND does.
bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

std::unexpected<Error> LinkFailure(std::string_view action, std::string_view name) {
    return Fail(Sprintf("failed to %s %s: %s", action, name, kIsLink), ErrorCondition::Link, std::string(name));
}

// Guards the operations that take one name inside a folder: "a.txt" passes, while "..", "a/b" and
// "a\b" do not. The empty name must be refused too, because NtOpen with an empty name reopens the
// folder itself, as ChildNames does on purpose.
bool IsElement(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

std::unexpected<Error> NotAnElement(std::string_view action, std::string_view name) {
    return Fail(Sprintf("failed to %s %s: not a name of one element", action, name));
}

// Opens `name` relative to the folder `root`; the handle, or 0 and the
// Win32 error code.
struct Opened {
    // Holds a handle only when the open succeeded; callers test it first and read the error just
    // when it is empty.
    UniqueHandle handle;
    DWORD error = 0;
};
Opened NtOpen(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
              ULONG attributes = 0, PSECURITY_DESCRIPTOR security = nullptr) {
    UNICODE_STRING text;
    // Native strings are counted, so the view needs no terminating null. The const_cast only
    // satisfies the field's type.
    text.Buffer = const_cast<PWSTR>(name.data());
    // The length is in bytes, not characters: "a.txt" has 5 characters and gives 10.
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES object;
    // With a root handle the name is resolved from that folder, so a rename of some folder further
    // up cannot redirect the open. The case-insensitive flag matches the comparison in SameName.
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, root, security);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    // FILE_SYNCHRONOUS_IO_NONALERT gives the handle a file position and lets ReadFile and
    // WriteFile run without an OVERLAPPED. It requires SYNCHRONIZE in the access mask, so callers
    // must include that right.
    const NTSTATUS status = NtCreateFile(&h, access, &object, &io, nullptr, attributes, share, disposition,
                                         options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT,
                                         nullptr, 0);
    // The status is turned into a Win32 code so that IsMissing and SystemFailure can treat native
    // and Win32 failures alike.
    if (!NT_SUCCESS(status)) return {UniqueHandle(), RtlNtStatusToDosError(status)};
    return {UniqueHandle(h), 0};
}

// The final path of an open handle, or "" when the system cannot tell.
std::wstring FinalPath(HANDLE h) {
    std::wstring buffer(MAX_PATH, L'\0');
    // A path that does not fit returns the needed size with the terminator, one that fits returns
    // its length without it. A path of 300 characters first returns 301 for the buffer of 260,
    // then 300 for the buffer of 301. The tries are bounded because the path can grow between two
    // calls.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), kFinalPathFlags);
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(n);
    }
    return {};
}

bool SameName(std::wstring_view a, std::wstring_view b) {
    // The sizes are compared first, which settles most mismatches cheaply. The ordinal comparison
    // ignores case and does not depend on the user's locale.
    return a.size() == b.size() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// What a check of an opened entry found.
enum class Seen { Fine, Link, Unknown };

// Checks an entry opened as `leaf` in `folder`: not a reparse point, and
// where its name says (a link the open followed after all, as Wine's Unix
// links are, shows in the final path). Fills `attributes`.
Seen Examine(const Folder::Handle& folder, HANDLE h, std::wstring_view leaf, DWORD& attributes) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return Seen::Unknown;
    // Filled before the link tests, because RemoveTreeAt reads the attributes after a Link result
    // to tell a reparse point from an entry that merely lies elsewhere.
    attributes = tag.FileAttributes;
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Seen::Link;
    std::wstring expected = folder.finalPath;
    // The root of a volume may already end in a backslash, and a doubled one would make every
    // entry there look like a link. For a folder \Device\HarddiskVolume3\data and the leaf x the
    // expected path is \Device\HarddiskVolume3\data\x.
    if (expected.empty() || (expected.back() != L'\\')) expected += L'\\';
    expected += leaf;
    const std::wstring actual = FinalPath(h);
    // No path means no verdict: this is reported as Unknown, so callers refuse the entry rather
    // than take it as checked.
    if (actual.empty()) return Seen::Unknown;
    return SameName(actual, expected) ? Seen::Fine : Seen::Link;
}

EntryKind KindOfAttributes(DWORD attributes) {
    // The reparse bit has to be tested first, since a link to a folder carries both bits: 0x410 is
    // FILE_ATTRIBUTE_REPARSE_POINT (0x400) with FILE_ATTRIBUTE_DIRECTORY (0x10) and must come out
    // as Link.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
    return EntryKind::File;
}

EntryKind ChildKind(const Folder::Handle& folder, std::wstring_view leaf) {
    // Asks just for attributes, so the query also works on a file that another handle holds
    // without sharing, such as one still being written by a FileWriter.
    Opened opened = NtOpen(folder.h, leaf, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, FILE_OPEN,
                           FILE_OPEN_REPARSE_POINT);
    // A failure other than absence, for example denied access, becomes Unknown, so that callers do
    // not take the name as free.
    if (!opened.handle) return IsMissing(opened.error) ? EntryKind::Missing : EntryKind::Unknown;
    DWORD attributes = 0;
    switch (Examine(folder, opened.handle.get(), leaf, attributes)) {
        case Seen::Link:
            return EntryKind::Link;
        case Seen::Unknown:
            return EntryKind::Unknown;
        case Seen::Fine:
            break;
    }
    return KindOfAttributes(attributes);
}

// Opens an entry of `folder` for an action and checks it; the handle, or
// the error of the action.
Result<UniqueHandle> OpenChecked(const Folder::Handle& folder, std::string_view action, std::string_view full,
                                 std::wstring_view leaf, ACCESS_MASK access, ULONG options, DWORD& attributes,
                                 ULONG share = kShareAll, ULONG disposition = FILE_OPEN, ULONG fileAttributes = 0) {
    // FILE_OPEN_REPARSE_POINT is added here whatever the caller passes, so a link is opened as
    // itself and then rejected by Examine.
    Opened opened = NtOpen(folder.h, leaf, access, share, disposition, options | FILE_OPEN_REPARSE_POINT, fileAttributes);
    if (!opened.handle) {
        // The failed open may itself be due to a link: a link to a file, opened with
        // FILE_DIRECTORY_FILE, fails as not being a folder. The second look lets the caller see
        // ErrorCondition::Link instead of that misleading code.
        if (ChildKind(folder, leaf) == EntryKind::Link) return LinkFailure(action, full);
        return SystemFailure(action, full, opened.error);
    }
    switch (Examine(folder, opened.handle.get(), leaf, attributes)) {
        case Seen::Link:
            return LinkFailure(action, full);
        case Seen::Unknown:
            // The error must carry a nonzero code even when the last error is 0, hence the
            // fallback.
            return SystemFailure(action, full, GetLastError() ? GetLastError() : ERROR_INVALID_HANDLE);
        case Seen::Fine:
            break;
    }
    return std::move(opened.handle);
}

// Marks an open entry for deletion, clearing a read-only attribute first.
DWORD DeleteByHandle(HANDLE h, DWORD attributes) {
    // Windows refuses to delete a read-only file. A failure to clear the bit is not reported here,
    // as the deletion below then fails and supplies the code.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};
        if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
            basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
            // Zero in FileAttributes means "leave unchanged", so a file whose single attribute was
            // read-only (0x01) must be given FILE_ATTRIBUTE_NORMAL (0x80) for the change to take
            // effect.
            if (!basic.FileAttributes) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
        }
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    // This marks the entry; the name goes away once the handles to it are closed. A folder that
    // still has content is refused at this point.
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) ? 0 : GetLastError();
}

// Deletes the file or the empty folder `name` of `folder` through a handle
// checked to be neither a link nor elsewhere than its name says.
Result<void> RemoveChild(const Folder::Handle& folder, std::string_view action, std::string_view name, bool isFolder) {
    const std::string full = winpath::Join(folder.name, name);
    // Checked before the name reaches NtOpen, where an empty name would stand for the folder
    // itself and could mark it for deletion.
    if (!IsElement(name)) return NotAnElement(action, full);
    DWORD attributes = 0;
    // The right to write attributes is needed for DeleteByHandle to clear the read-only bit. The
    // directory option makes the open fail when the entry is of the other kind, so a file is not
    // removed as a folder or the reverse.
    UniqueHandle opened = TRY(OpenChecked(folder, action, full, Widen(name),
                                          DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                                          isFolder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE, attributes));
    if (const DWORD err = DeleteByHandle(opened.get(), attributes)) return SystemFailure(action, full, err);
    return {};
}

// One entry of a folder listing: its name, last write time and size.
struct Listed {
    std::wstring name;
    LARGE_INTEGER written{};
    int64_t size = 0;
};

// The entries of a folder, without "." and "..", listed through a handle of
// its own.
Result<std::vector<Listed>> ChildNames(const Folder::Handle& folder) {
    // The position of a listing belongs to the open handle. Reopening the folder through an empty
    // relative name gives this scan a position of its own, so folder.h and other scans are not
    // disturbed.
    Opened self = NtOpen(folder.h, L"", FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!self.handle) return SystemFailure("list folder", folder.name, self.error);
    std::vector<Listed> names;
    // The records hold 64-bit fields, and the system demands matching alignment of the buffer.
    alignas(LONGLONG) std::byte buffer[16 * 1024];
    // The first call restarts the scan and the later ones continue it, each filling the buffer
    // with as many records as fit. The names are gathered completely before returning, so a caller
    // may delete entries while going through the result.
    for (bool first = true;; first = false) {
        if (!GetFileInformationByHandleEx(self.handle.get(),
                                          first ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo, buffer,
                                          sizeof buffer)) {
            const DWORD err = GetLastError();
            // A folder that has not even "." and ".." can answer the first call with
            // ERROR_FILE_NOT_FOUND; that is an empty listing. On a later call the same code is a
            // real failure.
            if (err == ERROR_NO_MORE_FILES || (first && err == ERROR_FILE_NOT_FOUND)) break;
            return SystemFailure("list folder", folder.name, err);
        }
        for (size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer + at);
            // The name in a record is not null-terminated and its length is in bytes: 10 bytes are
            // 5 characters.
            std::wstring leaf(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (leaf != L"." && leaf != L"..")
                names.push_back({std::move(leaf), entry->LastWriteTime, entry->EndOfFile.QuadPart});
            // Records are chained by byte offsets from the start of the current one; an offset of
            // 0 marks the last in the buffer, not the end of the folder.
            if (!entry->NextEntryOffset) break;
            at += entry->NextEntryOffset;
        }
    }
    return names;
}

// Deletes the entry `leaf` of `folder` and, for a folder that is not a link,
// its content, going on past failures; the first failure lands in
// `firstError`. A reparse point is deleted as itself, never what it points
// to; one the open followed after all (Wine's Unix links) is left alone.
void RemoveTreeAt(const Folder::Handle& folder, std::wstring_view leaf, DWORD& firstError) {
    // Keeps the first code, since later ones are often just consequences: a file that cannot be
    // deleted also makes its parent fail as not empty.
    auto note = [&](DWORD code) {
        if (!firstError) firstError = code;
    };
    Opened opened = NtOpen(folder.h, leaf, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                           kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    if (!opened.handle) {
        // An entry that is already gone is the wanted outcome, not an error.
        if (!IsMissing(opened.error)) note(opened.error);
        return;
    }
    DWORD attributes = 0;
    switch (Examine(folder, opened.handle.get(), leaf, attributes)) {
        case Seen::Unknown:
            note(ERROR_CANT_ACCESS_FILE);
            return;
        case Seen::Link:
            // Link without the reparse bit means that the final path disagrees with the name. The
            // handle then refers to something elsewhere, and deleting through it would hit the
            // target.
            if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                note(ERROR_CANT_ACCESS_FILE);
                return;
            }
            break;
        case Seen::Fine:
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Opened from the checked handle, not by name again, so that the folder being
                // emptied is the one Examine approved even if the name now leads to something
                // else.
                Opened listed = NtOpen(opened.handle.get(), L"", FILE_TRAVERSE | SYNCHRONIZE, kShareAll, FILE_OPEN,
                                       FILE_DIRECTORY_FILE);
                if (!listed.handle) {
                    note(listed.error);
                    // Leaves the switch, not the function: the deletion below is still tried and
                    // succeeds if the folder is empty.
                    break;
                }
                Folder::Handle child;
                child.finalPath = FinalPath(listed.handle.get());
                child.h = listed.handle.release();
                child.name = Narrow(leaf);
                if (auto names = ChildNames(child); names) {
                    // Depth first: the content goes before the folder. The child handle closes at
                    // the end of this block, before the folder itself is marked for deletion.
                    for (const Listed& entry : *names) RemoveTreeAt(child, entry.name, firstError);
                } else {
                    note(ERROR_CANT_ACCESS_FILE);
                }
            }
            break;
    }
    if (const DWORD err = DeleteByHandle(opened.handle.get(), attributes)) note(err);
}

std::chrono::sys_time<std::chrono::nanoseconds> FromFileTime(const FILETIME& ft) {
    using std::chrono::nanoseconds;
    // FILETIME counts from 1601, so this value is what 1970-01-01 converts to, giving 0 ns. One
    // second later is 10,000,000 ticks more and gives 1,000,000,000 ns.
    constexpr long long kUnixEpoch = 116444736000000000LL;  // 1970-01-01 in 100 ns units since 1601
    const unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    long long ns = 0;
    // The span of 64-bit nanoseconds is about 292 years on either side of 1970, far less than
    // FILETIME covers. A time of 0 ticks would need about -1.16e19 ns, so it is clamped to
    // LLONG_MIN instead of wrapping to a false date.
    if (ticks > static_cast<unsigned long long>(LLONG_MAX) ||
        __builtin_mul_overflow(static_cast<long long>(ticks) - kUnixEpoch, 100LL, &ns))
        ns = static_cast<long long>(ticks) < kUnixEpoch ? LLONG_MIN : LLONG_MAX;
    return std::chrono::sys_time<nanoseconds>(nanoseconds(ns));
}

// Writes all of `bytes`; 0 or the error code.
DWORD WriteAll(HANDLE h, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so the data goes in pieces of at most 1 GiB: 2.5 GiB
        // take two full pieces and one half piece.
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), piece, &written, nullptr)) return GetLastError();
        // A write that succeeds without progress would repeat this loop forever, so it is reported
        // as a full disk.
        if (written == 0) return ERROR_DISK_FULL;
        // Advances by what was really written, so a short write continues with the remainder.
        bytes = bytes.subspan(written);
    }
    return 0;
}

// Writes all of `bytes` at `offset` of a handle opened for synchronous
// writes (the offset goes with each call); 0 or the error code.
DWORD WriteAllAt(HANDLE h, std::span<const std::byte> bytes, uint64_t offset) {
    while (!bytes.empty()) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), piece, &written, &at)) return GetLastError();
        if (written == 0) return ERROR_DISK_FULL;
        bytes = bytes.subspan(written);
        offset += written;
    }
    return 0;
}

// Reads a handle to its end; 0 or the error code.
DWORD ReadAll(HANDLE h, std::string& content) {
    char buffer[64 * 1024];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) return GetLastError();
        // For a synchronous file handle, success with 0 bytes means the end of the file. On an
        // error, content keeps what was read before it, and the caller must drop that.
        if (n == 0) return 0;
        content.append(buffer, n);
    }
}

// FILE_RENAME_INFORMATION of the native interface: the new name relative to
// a folder handle.
Result<void> RenameByHandle(HANDLE h, HANDLE folder, std::wstring_view to, bool replace, std::string_view what) {
    struct Header {
        BOOLEAN ReplaceIfExists;
        HANDLE RootDirectory;
        ULONG FileNameLength;
        WCHAR FileName[1];
    };
    // The name follows the header in the same block. On a 64-bit system FileName starts at byte
    // 20, so "abc" takes 20 + 8 = 28 bytes, of which the last two are the zeroed terminator.
    std::vector<std::byte> buffer(offsetof(Header, FileName) + (to.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<Header*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    // The new name is resolved from this handle, so the entry stays in the folder that was
    // checked.
    info->RootDirectory = folder;
    // In bytes and without the terminator: 6 for "abc".
    info->FileNameLength = static_cast<ULONG>(to.size() * sizeof(wchar_t));
    std::copy(to.begin(), to.end(), info->FileName);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()),
                                                 static_cast<FILE_INFORMATION_CLASS>(10));  // FileRenameInformation
    if (!NT_SUCCESS(status)) return SystemFailure("rename", what, RtlNtStatusToDosError(status));
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Attributes

EntryKind QueryEntry(std::string_view name) {
    const std::wstring wide = Widen(name);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return IsMissing(GetLastError()) ? EntryKind::Missing : EntryKind::Unknown;
    // Returned at once because GetFileAttributesW describes the link itself, not its target.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
    // A link the attributes do not show (Wine's Unix links to files) shows
    // through the folder that holds it.
    const std::string clean = winpath::Clean(name);
    const std::string above = winpath::Dir(clean);
    const std::string leaf = winpath::Base(clean);
    // A root has no folder above it to look through, and ".." is not an entry whose final path
    // could match its name. For both the attributes must suffice.
    if (above == clean || leaf == "..") return KindOfAttributes(attributes);
    UniqueHandle parent(CreateFileW(Widen(above).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent) return EntryKind::Unknown;
    Folder::Handle folder;
    folder.h = parent.release();
    folder.finalPath = FinalPath(folder.h);
    // Without the parent's path Examine would have nothing valid to compare with and would call an
    // ordinary file a link.
    if (folder.finalPath.empty()) return EntryKind::Unknown;
    return ChildKind(folder, Widen(leaf));
}

PathState QueryPath(std::string_view name) {
    // A link whose target is gone still counts as existing, since its own attributes are read.
    if (GetFileAttributesW(Widen(name).c_str()) != INVALID_FILE_ATTRIBUTES) return PathState::Exists;
    if (IsMissing(GetLastError())) return PathState::Missing;
    return PathState::Unknown;
}

Result<std::string> FullPath(std::string_view name) {
    const std::wstring wname = Widen(name);
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Resolves the name against the current folder as text, so the name need not exist. The
        // sizes work as in FinalPath: a returned value not below the buffer's size is the size to
        // try next.
        const DWORD n = GetFullPathNameW(wname.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (n == 0) return SystemFailure("get the full path of", name, GetLastError());
        if (n < buffer.size()) {
            buffer.resize(n);
            return winpath::Clean(Narrow(buffer));
        }
        buffer.resize(n);
    }
    return SystemFailure("get the full path of", name, ERROR_INSUFFICIENT_BUFFER);
}

// ---------------------------------------------------------------------------
// By name

Result<void> RenameNoReplace(std::string_view from, std::string_view to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target fails the move.
    if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), 0))
        return SystemFailure("rename", Sprintf("%s to %s", from, to), GetLastError());
    return {};
}

Result<void> RemoveAll(std::string_view name) {
    const std::string clean = winpath::Clean(name);
    const std::string above = winpath::Dir(clean);
    // Refused up front: a root has no parent handle from which RemoveTreeAt could open it.
    if (above == clean) return SystemFailure("remove", name, ERROR_ACCESS_DENIED);  // a volume's root
    UniqueHandle parent(CreateFileW(Widen(above).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent) {
        const DWORD err = GetLastError();
        // If the folder above does not exist, neither does the entry, and removing something
        // absent succeeds.
        if (IsMissing(err)) return {};
        return SystemFailure("remove", name, err);
    }
    Folder::Handle folder;
    // The path is read while the handle still belongs to parent; release then passes it to folder,
    // which closes it on return.
    folder.finalPath = FinalPath(parent.get());
    folder.h = parent.release();
    folder.name = above;
    DWORD firstError = 0;
    RemoveTreeAt(folder, Widen(winpath::Base(clean)), firstError);
    // Reached after the whole tree was tried, so an error here can mean that much of the content
    // is already gone.
    if (firstError) return SystemFailure("remove", name, firstError);
    return {};
}

namespace {

// The length of the root of `path`: its volume name and the separators after
// it ("C:\" in "C:\a", none in "a\b").
size_t RootLength(std::string_view path) {
    size_t n = winpath::VolumeNameLength(path);
    while (n < path.size() && winpath::IsSeparator(path[n])) ++n;
    return n;
}

// `path` without the separators it ends in, down to its root.
std::string_view WithoutTrailingSeparators(std::string_view path) {
    const size_t root = RootLength(path);
    while (path.size() > root && winpath::IsSeparator(path.back())) path.remove_suffix(1);
    return path;
}

// The folder holding `path` as the file system names it ("C:\a\b" gives
// "C:\a", "C:\a" gives "C:\", "a" gives ""); a root is its own parent.
std::string_view ParentOf(std::string_view path) {
    const size_t root = RootLength(path);
    if (path.size() <= root) return path;
    while (path.size() > root && !winpath::IsSeparator(path.back())) path.remove_suffix(1);
    return WithoutTrailingSeparators(path);
}

}  // namespace

Result<void> MakeFolders(std::string_view name, unsigned, Rights outermost) {
    const std::string_view path = WithoutTrailingSeparators(name);  // "a\b\" is "a\b"
    if (path.empty()) return {};

    // Walk up to the nearest folder that exists, then create downwards.
    std::vector<std::string_view> missing;
    for (std::string_view p = path;;) {
        const DWORD attributes = GetFileAttributesW(Widen(p).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return SystemFailure("create folder", p, ERROR_DIRECTORY);
            break;
        }
        const DWORD code = GetLastError();
        if (!IsMissing(code)) return SystemFailure("create folder", p, code);
        missing.push_back(p);
        const std::string_view parent = ParentOf(p);
        if (parent.empty() || parent == p) break;
        p = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
        if (it == missing.rbegin())
            security.lpSecurityDescriptor = TRY(SecurityFor(outermost, true, "create folder", *it));
        const std::wstring folder = Widen(*it);
        if (CreateDirectoryW(folder.c_str(), &security)) continue;
        const DWORD code = GetLastError();
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        // Made meanwhile by someone else: as good as made here.
        if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        return SystemFailure("create folder", *it, code);
    }
    return {};
}

FolderListing ListFolder(std::string_view name) {
    FolderListing listing;
    std::wstring pattern = Widen(name);
    if (pattern.empty()) {
        listing.Failure = SystemError("list folder", name, ERROR_PATH_NOT_FOUND);
        return listing;
    }
    if (pattern.back() != L'\\' && pattern.back() != L'/' && pattern.back() != L':') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    FindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (find.get() == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err != ERROR_FILE_NOT_FOUND || GetFileAttributesW(Widen(name).c_str()) == INVALID_FILE_ATTRIBUTES)
            listing.Failure = SystemError("list folder", name, err);
        return listing;
    }
    do {
        const std::wstring_view entryName = data.cFileName;
        if (entryName == L"." || entryName == L"..") continue;
        const int64_t size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
        listing.Entries.push_back({Narrow(entryName), FromFileTime(data.ftLastWriteTime), size});
    } while (FindNextFileW(find.get(), &data));
    if (const DWORD err = GetLastError(); err != ERROR_NO_MORE_FILES)
        listing.Failure = SystemError("list folder", name, err);
    return listing;
}

// ---------------------------------------------------------------------------
// The streamed writer

namespace {
// FileWriter stores its handle as an integer, where -1 stands for closed; that is also the value
// of INVALID_HANDLE_VALUE.
HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

Result<FileWriter> FileWriter::Create(std::string_view name) {
    const std::wstring path = Widen(name);
    // Opened or created, then cut to zero length: unlike CREATE_ALWAYS this
    // also truncates a hidden or system file, and keeps its attributes.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD opened = GetLastError();
    if (h == INVALID_HANDLE_VALUE) return SystemFailure("create file", name, opened);
    FileWriter file(std::string(name), reinterpret_cast<std::intptr_t>(h));
    if (opened == ERROR_ALREADY_EXISTS && !SetEndOfFile(h)) return SystemFailure("create file", name, GetLastError());
    return file;
}

void FileWriter::CloseQuietly() {
    // Does nothing on a closed writer, so it can follow Close or be called twice. Errors of the
    // closing are dropped; Close is the way to learn of them.
    if (handle_ != -1) CloseHandle(AsHandle(handle_));
    handle_ = -1;
}

Result<void> FileWriter::Write(std::span<const std::byte> bytes) {
    if (handle_ == -1) return Fail(Sprintf("failed to write file %s: the file is closed", name_));
    if (const DWORD err = WriteAll(AsHandle(handle_), bytes)) return SystemFailure("write file", name_, err);
    return {};
}

Result<void> FileWriter::WriteAt(std::span<const std::byte> bytes, uint64_t offset) {
    if (handle_ == -1) return Fail(Sprintf("failed to write file %s: the file is closed", name_));
    if (const DWORD err = WriteAllAt(AsHandle(handle_), bytes, offset)) return SystemFailure("write file", name_, err);
    return {};
}

// Windows writes back on its own; the flush below waits for it.
void FileWriter::StartFlush(uint64_t, uint64_t) {}

Result<void> FileWriter::Flush() {
    if (handle_ == -1) return Fail(Sprintf("failed to flush file %s: the file is closed", name_));
    if (!FlushFileBuffers(AsHandle(handle_))) return SystemFailure("flush file", name_, GetLastError());
    return {};
}

Result<void> FileWriter::Close() {
    // Closing again succeeds, so a caller need not track whether it already did.
    if (handle_ == -1) return {};
    const BOOL ok = CloseHandle(AsHandle(handle_));
    // Reset before the result is examined: even after a failed close the handle must not be used
    // or closed a second time.
    handle_ = -1;
    if (!ok) return SystemFailure("close file", name_, GetLastError());
    return {};
}

void FileWriter::Discard() {
    if (place_) {
        // Made through a folder, with the right to delete: deleted through
        // the handle while it is open, else through the folder.
        if (handle_ != -1) {
            DeleteByHandle(AsHandle(handle_), 0);
        } else {
            DWORD attributes = 0;
            const std::wstring leaf = Widen(place_->leaf);
            auto file = OpenChecked(*place_->folder, "remove file", name_, leaf, DELETE | FILE_READ_ATTRIBUTES |
                                    FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, FILE_NON_DIRECTORY_FILE, attributes);
            if (file) DeleteByHandle(file->get(), attributes);
        }
        CloseQuietly();
        return;
    }
    CloseQuietly();
    if (!name_.empty()) DeleteFileW(Widen(name_).c_str());
}

// ---------------------------------------------------------------------------
// No following

Result<Folder> Folder::OpenFollowing(std::string_view name) {
    // CreateFileW opens folders just with FILE_FLAG_BACKUP_SEMANTICS. No flag for reparse points
    // is given, so links in the name are followed, and finalPath below records where they led.
    UniqueHandle h(CreateFileW(Widen(name).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return SystemFailure("open folder", name, GetLastError());
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag))
        return SystemFailure("open folder", name, GetLastError());
    // Needed because the open also succeeds on a file: FILE_LIST_DIRECTORY is the same bit as
    // FILE_READ_DATA.
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return SystemFailure("open folder", name, ERROR_DIRECTORY);
    auto handle = std::make_shared<Handle>();
    handle->finalPath = FinalPath(h.get());
    if (handle->finalPath.empty()) return SystemFailure("open folder", name, GetLastError());
    // Released after the last early return, so that until then a failure closes the handle through
    // h.
    handle->h = h.release();
    handle->name = winpath::Clean(name);
    return Folder(std::move(handle));
}

// The starting folder may be reached through links; the checks against links begin with the
// entries opened below it.
Result<Folder> Folder::OpenBase(std::string_view base) { return OpenFollowing(base); }

Result<Folder> Folder::OpenChild(std::string_view name) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("open folder", full);
    const std::wstring leaf = Widen(name);
    DWORD attributes = 0;
    // Opened from this folder's handle, so a deep path has to be walked one OpenChild at a time,
    // with a check at each step.
    UniqueHandle h = TRY(OpenChecked(*handle_, "open folder", full, leaf, kFolderAccess, FILE_DIRECTORY_FILE, attributes));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return SystemFailure("open folder", full, ERROR_DIRECTORY);
    auto handle = std::make_shared<Handle>();
    handle->finalPath = FinalPath(h.get());
    handle->h = h.release();
    handle->name = full;
    return Folder(std::move(handle));
}

const std::string& Folder::Name() const { return handle_->name; }

std::string Folder::ChildName(std::string_view name) const { return winpath::Join(handle_->name, name); }

// The result is true when the folder was made here and false when it was there already. In the
// second case its rights are not touched, whatever was asked for.
Result<bool> Folder::MakeFolder(std::string_view name, unsigned, Rights rights) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("create folder", full);
    const std::wstring leaf = Widen(name);
    const PSECURITY_DESCRIPTOR security = TRY(SecurityFor(rights, true, "create folder", full));
    // FILE_CREATE fails on any existing entry, links included, so creation and the test for
    // existence are one step with no gap between them.
    Opened made = NtOpen(handle_->h, leaf, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, FILE_CREATE,
                         FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, 0, security);
    if (made.handle) return true;
    if (made.error != ERROR_ALREADY_EXISTS && made.error != ERROR_FILE_EXISTS)
        return SystemFailure("create folder", full, made.error);
    // The name is taken, so its kind decides: a folder is accepted, a link is refused even if it
    // leads to a folder, and a file is reported as not being a folder.
    switch (ChildKind(*handle_, leaf)) {
        case EntryKind::Folder:
            return false;
        case EntryKind::Link:
            return LinkFailure("create folder", full);
        default:
            return SystemFailure("create folder", full, ERROR_DIRECTORY);
    }
}

Result<Folder> Folder::MakeNewFolder(std::string_view name, Rights rights) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("create folder", full);
    const std::wstring leaf = Widen(name);
    const PSECURITY_DESCRIPTOR security = TRY(SecurityFor(rights, true, "create folder", full));
    // FILE_CREATE fails for anything already there; the handle is the new
    // folder's own, whatever happens to its name afterwards.
    Opened made = NtOpen(handle_->h, leaf, kFolderAccess, kShareAll, FILE_CREATE,
                         FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, 0, security);
    if (!made.handle) return SystemFailure("create folder", full, made.error);
    auto handle = std::make_shared<Handle>();
    handle->finalPath = FinalPath(made.handle.get());
    if (handle->finalPath.empty()) return SystemFailure("create folder", full, GetLastError());
    handle->h = made.handle.release();
    handle->name = full;
    return Folder(std::move(handle));
}

Result<void> Folder::RemoveTree(std::string_view name) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("remove", full);
    DWORD firstError = 0;
    RemoveTreeAt(*handle_, Widen(name), firstError);
    if (firstError) return SystemFailure("remove", full, firstError);
    return {};
}

EntryKind Folder::Query(std::string_view name) const {
    if (!IsElement(name)) return EntryKind::Unknown;
    // Kinds are told without following, so a link to a folder comes back as Link.
    return ChildKind(*handle_, Widen(name));
}

Result<std::vector<FolderChild>> Folder::List() const {
    std::vector<FolderChild> children;
    for (const Listed& entry : TRY(ChildNames(*handle_))) {
        // Each entry is opened to learn its kind, because a link may not show in the listing. An
        // entry that cannot be examined stays in the result as Unknown; size and time come from
        // the listing itself.
        const EntryKind kind = ChildKind(*handle_, entry.name);
        if (kind == EntryKind::Missing) continue;  // gone meanwhile
        const FILETIME written{entry.written.LowPart, static_cast<DWORD>(entry.written.HighPart)};
        children.push_back({Narrow(entry.name), kind, FromFileTime(written), entry.size});
    }
    return children;
}

Result<FileWriter> Folder::CreateNewFile(std::string_view name, Rights rights, unsigned) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("create file", full);
    const std::wstring leaf = Widen(name);
    const PSECURITY_DESCRIPTOR security = TRY(SecurityFor(rights, false, "create file", full));
    Opened made = NtOpen(handle_->h, leaf, GENERIC_READ | GENERIC_WRITE | DELETE | SYNCHRONIZE, FILE_SHARE_READ,
                         FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, FILE_ATTRIBUTE_NORMAL,
                         security);
    if (!made.handle) return SystemFailure("create file", full, made.error);
    return FileWriter(full, reinterpret_cast<std::intptr_t>(made.handle.release()),
                      std::make_shared<const FileWriter::Place>(FileWriter::Place{handle_, std::string(name)}));
}

namespace {

// Opens (or, with FILE_OPEN_IF, creates) the entry `leaf` of `folder` for an
// action, never through a link, and checks that it is a regular file with
// (when asked) no other name.
Result<UniqueHandle> OpenOwnFile(const Folder::Handle& folder, std::string_view action, const std::string& full,
                                 std::string_view leaf, ACCESS_MASK access, ULONG share, ULONG disposition,
                                 bool singleLink) {
    DWORD attributes = 0;
    // The access bits added here are those Examine and synchronous use need, so callers pass just
    // what their action requires.
    UniqueHandle file = TRY(OpenChecked(folder, action, full, Widen(leaf), access | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                        FILE_NON_DIRECTORY_FILE, attributes, share, disposition, FILE_ATTRIBUTE_NORMAL));
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return SystemFailure(action, full, ERROR_ACCESS_DENIED);
    // Reading from or writing to something like a pipe or a console could block or have effects
    // elsewhere, so the handle must be a file on disk.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return SystemFailure(action, full, ERROR_ACCESS_DENIED);
    if (singleLink) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file.get(), &info)) return SystemFailure(action, full, GetLastError());
        // With a second hard link a write here would also change the content seen under the other
        // name. Final paths cannot show this, as each hard link is an equal name of the file, so
        // the count is checked.
        if (info.nNumberOfLinks != 1)
            return Fail(Sprintf("failed to %s %s: it has other names (hard links)", action, full), ErrorCondition::Link,
                        full);
    }
    return file;
}

}  // namespace

Result<std::string> Folder::ReadFile(std::string_view name, bool singleLink) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("read file", full);
    // Sharing everything allows reading a file that another handle is still writing, so the
    // content may be an intermediate state.
    UniqueHandle file = TRY(OpenOwnFile(*handle_, "read file", full, name, GENERIC_READ, kShareAll, FILE_OPEN, singleLink));
    std::string content;
    if (const DWORD err = ReadAll(file.get(), content)) return SystemFailure("read file", full, err);
    return content;
}

Result<void> Folder::WriteFile(std::string_view name, std::string_view bytes, unsigned) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("write file", full);
    // Sharing just reading keeps other writers out until the file is complete. The file is created
    // when absent and must have no second name.
    UniqueHandle file = TRY(OpenOwnFile(*handle_, "write file", full, name, GENERIC_WRITE, FILE_SHARE_READ,
                                        FILE_OPEN_IF, true));
    // Emptied only once it is known to be ours to empty.
    if (!SetEndOfFile(file.get())) return SystemFailure("write file", full, GetLastError());
    if (const DWORD err = WriteAll(file.get(), std::as_bytes(std::span(bytes.data(), bytes.size()))))
        return SystemFailure("write file", full, err);
    // Closed explicitly because the destructor could not report a failure.
    if (const DWORD err = file.Close()) return SystemFailure("close file", full, err);
    return {};
}

Result<void> Folder::FlushFile(std::string_view name) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("flush file", full);
    UniqueHandle file = TRY(OpenOwnFile(*handle_, "flush file", full, name, GENERIC_WRITE, kShareAll, FILE_OPEN, false));
    if (!FlushFileBuffers(file.get())) return SystemFailure("flush file", full, GetLastError());
    return {};
}

Result<void> Folder::Flush() const {
    // A folder is flushed through a handle of its own with the right to add
    // entries; NTFS then writes the folder's index and the log of its
    // renames. File systems that keep no such index of their own (FAT, some
    // network shares) refuse the call and have nothing to flush apart.
    Opened self = NtOpen(handle_->h, L"", FILE_ADD_FILE | SYNCHRONIZE, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!self.handle) return SystemFailure("flush folder", handle_->name, self.error);
    if (!FlushFileBuffers(self.handle.get())) {
        const DWORD err = GetLastError();
        if (err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_PARAMETER) return {};
        return SystemFailure("flush folder", handle_->name, err);
    }
    return {};
}

Result<FileWriter> Folder::OpenToAppend(std::string_view name, unsigned) const {
    const std::string full = ChildName(name);
    if (!IsElement(name)) return NotAnElement("write file", full);
    // Append-only access: every write lands at the end of the file as it is
    // at that moment, whoever else appends.
    UniqueHandle file = TRY(OpenOwnFile(*handle_, "write file", full, name, FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN_IF, true));
    return FileWriter(full, reinterpret_cast<std::intptr_t>(file.release()));
}

Result<void> Folder::RenameChild(std::string_view from, std::string_view to, bool replace) const {
    const std::string what = Sprintf("%s to %s", ChildName(from), ChildName(to));
    if (!IsElement(from) || !IsElement(to)) return NotAnElement("rename", what);
    DWORD attributes = 0;
    // Neither the file nor the folder option is given, so both kinds can be renamed. The entry is
    // held by its handle from here on, so the rename applies to what was checked.
    UniqueHandle source = TRY(OpenChecked(*handle_, "rename", what, Widen(from),
                                          DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, attributes));
    if (replace) {
        // With replace, an absent name or a regular file is acceptable as the target; folders,
        // links and entries of unknown kind are refused. Without replace this look is not needed,
        // since the system itself fails the rename when the target exists.
        switch (ChildKind(*handle_, Widen(to))) {
            case EntryKind::Missing:
            case EntryKind::File:
                break;
            case EntryKind::Link:
                return LinkFailure("rename", what);
            default:
                return SystemFailure("rename", what, ERROR_ACCESS_DENIED);
        }
    }
    return RenameByHandle(source.get(), handle_->h, Widen(to), replace, what);
}

Result<void> Folder::RemoveFile(std::string_view name) const { return RemoveChild(*handle_, "remove file", name, false); }

Result<void> Folder::RemoveEmptyFolder(std::string_view name) const {
    // A folder that still has content makes this fail, and its content is left in place; RemoveAll
    // is the operation that empties a tree first.
    return RemoveChild(*handle_, "remove folder", name, true);
}

}  // namespace lumora::platform
