#pragma once
// An install as a list of steps that can undo themselves. Each step records
// what it changed while it runs, so that its rollback undoes exactly that
// and nothing else; the list runs the steps in order and, on the first
// failure, rolls back every step run so far, the failed one included, in
// reverse order. Once every step has succeeded, Commit lets each step drop
// what it kept for a rollback (a set-aside folder, replaced files).

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "installer/failure.h"

namespace lumora {

struct InstallError {
    FailureKind Kind = FailureKind::Other;
    Error Cause;          // the message to log, "failed to <step>: <why>"
    std::string Program;  // with FilesInUse: the program holding the file, when known
};

class WorkItem {
public:
    virtual ~WorkItem() = default;

    // Does the step. A failure may leave part of it done; Rollback undoes
    // that part too.
    virtual Result<void> Do() = 0;
    // Undoes exactly what Do changed. Best effort: never fails, goes on past
    // what cannot be undone.
    virtual void Rollback() = 0;
    // After every step has succeeded: drops what was kept for a rollback.
    // Best effort.
    virtual void Commit() {}

    // What a failure of this step means; Other lets the error's condition
    // decide.
    virtual FailureKind Kind() const { return FailureKind::Other; }
};

class WorkItemList {
public:
    WorkItemList() = default;
    WorkItemList(const WorkItemList&) = delete;
    WorkItemList& operator=(const WorkItemList&) = delete;
    // A list dropped before Commit rolls back what it ran.
    ~WorkItemList();

    // Runs the next step. On its failure, rolls back every step run so far
    // (this one included) in reverse order; the list is then spent.
    std::expected<void, InstallError> Run(std::unique_ptr<WorkItem> item);

    // Rolls back every step run so far, in reverse order.
    void Rollback();
    // Commits every step run so far, in order; nothing can be rolled back
    // afterwards.
    void Commit();

private:
    std::vector<std::unique_ptr<WorkItem>> done_;
};

}  // namespace lumora
