#include "installer/failure.h"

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

}  // namespace lumora
