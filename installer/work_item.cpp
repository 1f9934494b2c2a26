/*
 * Keeps the steps run so far as a stack, which a failure, an explicit rollback or the destructor
 * undoes from the top.
 */
#include "installer/work_item.h"

#include <utility>

#include "platform/file_holders.h"

namespace lumora {

WorkItemList::~WorkItemList() { Rollback(); }

std::expected<void, InstallError> WorkItemList::Run(std::unique_ptr<WorkItem> item) {
    WorkItem& step = *item;
    // Listed before it runs, so that a failure halfway through Do is rolled back with the rest.
    done_.push_back(std::move(item));
    if (auto result = step.Do(); !result) {
        InstallError error{step.Kind(), std::move(result).error(), {}};
        if (error.Kind == FailureKind::Other) error.Kind = KindOf(error.Cause);
        // Asked before the rollback, while the step's file is still where
        // the error names it.
        if (error.Kind == FailureKind::FilesInUse && !error.Cause.Subject().empty())
            error.Program = platform::ProgramsHolding(error.Cause.Subject());
        Rollback();
        return std::unexpected(std::move(error));
    }
    return {};
}

void WorkItemList::Rollback() {
    while (!done_.empty()) {
        done_.back()->Rollback();
        done_.pop_back();
    }
}

void WorkItemList::Commit() {
    for (auto& item : done_) item->Commit();
    // Emptying the list leaves the destructor's rollback nothing to undo.
    done_.clear();
}

}  // namespace lumora
