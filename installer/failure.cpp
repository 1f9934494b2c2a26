/*
 * Turns the error an install ended with into the failure the user and the log are told. KindOf
 * sorts an error's condition into a kind, DescribeFailure gathers the facts that belong to a kind,
 * and FailureDetails words those facts for the log. Nothing is kept between calls; only a full
 * disk makes this code ask the system anything, namely for the volume and its free space.
 */
#include "installer/failure.h"

#include "base/format.h"
#include "platform/volume.h"

namespace lumora {

std::string_view FailureName(FailureKind kind) {
    switch (kind) {
        case FailureKind::ProductRunning:
            return "productRunning";
        case FailureKind::FilesInUse:
            return "filesInUse";
        case FailureKind::DiskFull:
            return "diskFull";
        case FailureKind::FolderUnusable:
            return "folderUnusable";
        case FailureKind::FolderOthersMayChange:
            return "folderOthersMayChange";
        case FailureKind::FolderNotLocal:
            return "folderNotLocal";
        case FailureKind::NoPermission:
            return "noPermission";
        case FailureKind::Damaged:
            return "damaged";
        case FailureKind::Other:
            break;
    }
    // Reached by Other, and by a value outside the enum, so the caller gets a usable name either
    // way.
    return "other";
}

std::string_view WaitName(WaitKind kind) {
    return kind == WaitKind::ClosingProduct ? "closingProduct" : "filesInUse";
}

FailureKind KindOf(const Error& error) {
    switch (error.Condition()) {
        case ErrorCondition::InUse:
            return FailureKind::FilesInUse;
        case ErrorCondition::DiskFull:
            return FailureKind::DiskFull;
        case ErrorCondition::AccessDenied:
            return FailureKind::NoPermission;
        // Both conditions share a kind because the user's remedy is the same: choose another
        // folder.
        case ErrorCondition::Link:
        case ErrorCondition::InvalidName:
            return FailureKind::FolderUnusable;
        case ErrorCondition::Damaged:
            return FailureKind::Damaged;
        case ErrorCondition::Untrusted:
            return FailureKind::FolderOthersMayChange;
        case ErrorCondition::NotLocal:
            return FailureKind::FolderNotLocal;
        case ErrorCondition::None:
            break;
    }
    return FailureKind::Other;
}

// The kind comes from the caller and need not equal KindOf(error): ProductRunning, for one, is a
// kind KindOf never returns.
InstallFailure DescribeFailure(FailureKind kind, const Error& error, std::string program, std::string_view folder,
                               uint64_t needed) {
    // Filled by position, so Kind, File and Program must stay the first three fields of
    // InstallFailure, in that order.
    InstallFailure failure{kind, error.Subject(), std::move(program)};
    switch (kind) {
        case FailureKind::DiskFull:
            failure.Drive = platform::VolumeOf(folder);
            failure.Needed = needed;
            // Asked after the rollback: what the install would have, had it
            // written nothing.
            if (auto free = platform::FreeSpace(folder)) failure.Free = *free;
            // A full disk names the folder as well as the drive.
            [[fallthrough]];
        case FailureKind::FolderUnusable:
        case FailureKind::NoPermission:
            failure.Folder = std::string(folder);
            break;
        default:
            break;
    }
    return failure;
}

std::string FailureDetails(const InstallFailure& failure) {
    // A known program wins over the disk figures, whatever the kind.
    if (!failure.Program.empty()) return Sprintf(" (held by %s)", failure.Program);
    if (failure.Kind != FailureKind::DiskFull) return "";
    const std::string needed = failure.Needed ? std::to_string(*failure.Needed) : std::string("?");
    // Free stays empty when the free space could not be read.
    if (!failure.Free) return Sprintf(" (%s bytes are needed on %s)", needed, failure.Drive);
    return Sprintf(" (%s has %s bytes free, %s bytes are needed)", failure.Drive, std::to_string(*failure.Free), needed);
}

}  // namespace lumora
