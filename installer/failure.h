#pragma once
// Why an install failed, in the terms the user is told: the one list of
// failure kinds from the engine to whoever shows the outcome (the page, the
// native window). Each kind has a fixed name that the page's texts are keyed
// by.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lumora {

enum class FailureKind {
    ProductRunning,  // a running copy of the product could not be stopped
    FilesInUse,      // another program holds a file the install must change
    DiskFull,        // not enough space on the volume
    FolderUnusable,  // the folder cannot be used: a link, an invalid name, not allowed
    FolderOthersMayChange,  // accounts other than administrators may change the folder or one above it
    FolderNotLocal,  // the folder is on a network, or on a volume that keeps no rights
    NoPermission,    // the system refused the right to write
    Damaged,         // the installer's own payload is damaged
    Other,           // anything else
};

// The kind's name as the page knows it: "productRunning", "filesInUse",
// "diskFull", "folderUnusable", "folderOthersMayChange", "folderNotLocal",
// "noPermission", "damaged", "other".
std::string_view FailureName(FailureKind kind);

// The kind an error's condition stands for; Other when it has none.
FailureKind KindOf(const Error& error);

// A failed install as reported, with what the user is told it concerns:
// the file, and the program that holds it when the system can tell; the
// install folder, where the folder is the reason; the drive that lacks
// space, with the space the install needs and the space that is free.
struct InstallFailure {
    FailureKind Kind = FailureKind::Other;
    std::string File;
    std::string Program;
    std::string Folder;             // FolderUnusable, NoPermission, DiskFull
    std::string Drive;              // DiskFull: "C:", "\\server\share"
    std::optional<uint64_t> Needed;  // DiskFull: bytes the install writes
    std::optional<uint64_t> Free;    // DiskFull: bytes free on the drive, after the rollback
};

// The failure of an install into `folder` for the user: `error`'s kind and
// file, the program, and for the folder's failures the folder, and for a
// full disk the drive and its space (`needed` the bytes the install
// writes).
InstallFailure DescribeFailure(FailureKind kind, const Error& error, std::string program, std::string_view folder,
                               uint64_t needed);

// The facts of a failure beyond its cause, for the log: "" or, for
// example, " (held by X)", " (C: has 12 MB free, 40 MB are needed)".
std::string FailureDetails(const InstallFailure& failure);

// What a running install is waiting for, while it waits: the product it has
// asked to close, or a file another program holds. Shown beside the
// progress bar; the bar keeps its value meanwhile.
enum class WaitKind {
    ClosingProduct,  // a running copy of the product was asked to close
    FilesInUse,      // a file the install must change is held by another program
};

// The kind's name as the page knows it: "closingProduct", "filesInUse".
std::string_view WaitName(WaitKind kind);

struct InstallWait {
    WaitKind Kind = WaitKind::FilesInUse;
    std::string File;     // the file waited on, when there is one
    std::string Program;  // the program asked to close or holding the file, when known
};

// Told when a wait begins (a wait) and when it is over (null).
using WaitReport = std::function<void(const InstallWait*)>;

}  // namespace lumora
