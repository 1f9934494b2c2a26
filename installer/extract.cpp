#include "installer/extract.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/format.h"
#include "base/winpath.h"
#include "installer/install_record.h"
#include "installer/retry.h"
#include "installer/zipreader.h"
#include "platform/fs.h"

namespace lumora {

namespace {

// Each worker streams its entries through one buffer of this size.
constexpr size_t kBufferSize = size_t{256} << 10;
constexpr size_t kNone = std::numeric_limits<size_t>::max();
// How many written files each worker keeps open before it flushes the first.
constexpr size_t kFlushLater = 16;

// True for a name that Windows might take for another one in ways that the
// key below does not see: short names ("LUMORA~1.EXE"), stream names
// ("a.exe:x") and letters beyond ASCII, whose case folding the file system
// decides.
bool MayAlias(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        return c == '~' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
    });
}

// Paths that name the same file on Windows get the same key: letters folded
// to lower case, trailing dots and blanks of each element dropped.
std::string AliasKey(std::string_view path) {
    std::string key;
    key.reserve(path.size());
    size_t i = 0;
    while (i <= path.size()) {
        size_t end = path.find('\\', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view element = path.substr(i, end - i);
        while (!element.empty() && (element.back() == '.' || element.back() == ' ')) element.remove_suffix(1);
        if (i > 0) key += '\\';
        for (char c : element) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        i = end + 1;
    }
    return key;
}

// Refuses names that leave the target folder, names Windows cannot hold,
// and names the installer keeps for itself, anywhere in the path.
Result<void> CheckName(std::string_view name) {
    TRY(zip::CheckEntryName(name));
    size_t i = 0;
    while (i <= name.size()) {
        size_t slash = name.find('/', i);
        if (slash == std::string_view::npos) slash = name.size();
        const std::string_view element = name.substr(i, slash - i);
        i = slash + 1;
        if (element.empty() || element == "." || element == "..") continue;
        // Refused before anything is written, rather than by the file system
        // half way through.
        if (const char* problem = winpath::ElementProblem(element))
            return Fail(Sprintf("unsafe entry name \"%s\": %s", name, problem), ErrorCondition::Damaged);
        if (IsReservedName(element))
            return Fail(Sprintf("unsafe entry name \"%s\": a name the installer reserves", name), ErrorCondition::Damaged);
    }
    return {};
}

std::string SlashName(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// What is in the way of a file at `name` in `folder` (which holds `kind`
// there), as an error.
std::optional<Error> InTheWay(const platform::Folder& folder, std::string_view name, platform::EntryKind kind) {
    const auto blocked = [&](const char* why) {
        return Errorf("failed to create file %s: %s", folder.ChildName(name), why);
    };
    switch (kind) {
        case platform::EntryKind::Folder:
            return blocked("a folder is in the way");
        case platform::EntryKind::Link:
            return blocked("it is a link");
        case platform::EntryKind::Other:
            return blocked("it is not a regular file");
        default:
            return std::nullopt;
    }
}

}  // namespace

struct Unpacking::State {
    // One entry of the archive, placed below the target folder.
    struct Item {
        std::string path;    // relative, "\" between elements
        std::string folder;  // the folder that holds a file, or a folder entry's own path ("" is the target)
        std::string leaf;    // a file's name in its folder
        bool isFolder = false;
        bool last = true;    // the last entry of those naming the same file
    };
    // A file checked under its staging name, waiting to be put in place.
    struct Staged {
        std::optional<platform::Folder> folder;
        bool placed = false;  // renamed to its own name
        bool direct = false;  // written under its own name (a new tree)
    };
    // A file put in place, for Rollback and Commit.
    struct Placement {
        platform::Folder folder;
        std::string leaf;
        bool movedAside = false;  // an earlier file went to its aside name
        bool placed = false;      // the new file has the name
    };
    struct Job {
        std::vector<size_t> entries;  // in entry order
        uint64_t weight = 0;          // bytes to write
    };
    // An entry whose pieces (zip::Entry::pieceEnds) are inflated by several
    // workers at once, each into its own range of the one file: the first
    // piece to run makes the file, the last to end checks the whole.
    struct Pieced {
        explicit Pieced(size_t entry, size_t pieces) : index(entry), crcs(pieces), left(pieces) {}
        const size_t index;
        std::mutex mutex;
        bool opened = false;                       // under mutex: the file was made, or failed to be
        std::optional<platform::FileWriter> file;  // set under mutex, then only written at disjoint places
        std::optional<Error> error;                // under mutex: the first piece's failure
        std::atomic<bool> broken{false};           // a piece failed: the others end early
        std::atomic<bool> stopped{false};          // a piece ended early because the entry was stopped
        std::vector<uint32_t> crcs;                // each piece's, set by the piece's worker
        std::atomic<size_t> left;                  // pieces not yet ended
    };
    struct PieceTask {
        Pieced* entry;
        size_t piece;
    };

    State(std::span<const std::byte> block, std::string target) : block_(block), target_(std::move(target)) {}

    Result<void> Run(const ProgressCallback& progress);
    std::vector<Error> Rollback();
    void Commit();
    Result<void> FlushFolders();

    // The calling thread's part before the workers start: the target folder,
    // every folder the entries need, and the jobs.
    Result<void> MakeRoot();
    Result<platform::Folder> EnsureFolder(const std::string& path);
    void Prepare();
    void Work();
    std::optional<Error> StageFile(size_t index, std::span<std::byte> buffer, std::optional<platform::FileWriter>& open);
    bool StagePiece(const PieceTask& task, std::span<std::byte> buffer, std::optional<Error>& error,
                    std::optional<platform::FileWriter>& open);
    std::optional<Error> WritePiece(Pieced& entry, size_t piece, std::span<std::byte> buffer);
    platform::FileWriter* MakePiecedFile(Pieced& entry);
    std::optional<Error> CloseChecked(size_t index, platform::FileWriter& file,
                                      std::optional<platform::FileWriter>& open);
    Result<void> Place(size_t index);
    bool Stopped(size_t index) const { return abandoned_ || index > failed_.load(std::memory_order_relaxed); }
    void Finish(size_t index, std::optional<Error> error, bool written = true);

    // The threads of one run, joined on every way out of it.
    class Workers {
    public:
        explicit Workers(State& run) : run_(run) {}
        ~Workers() {
            run_.abandoned_ = true;
            Join();
        }
        void Start(size_t count) {
            try {
                while (threads_.size() < count) threads_.emplace_back([this] { run_.Work(); });
            } catch (const std::system_error&) {
                // Fewer threads than hoped for; the ones that started share the jobs.
            }
            if (threads_.empty() && count > 0) run_.Work();
        }
        void Join() {
            for (auto& t : threads_)
                if (t.joinable()) t.join();
        }

    private:
        State& run_;
        std::vector<std::thread> threads_;
    };

    const std::span<const std::byte> block_;
    const std::string target_;
    std::optional<zip::Archive> archive_;
    std::vector<Item> items_;
    std::optional<platform::Folder> root_;
    // A folder the entries go into, held open, and whether this unpacking
    // made it: what goes into a folder made here inherits its rights; what
    // goes into one that was there before gets a program folder's own.
    struct Held {
        platform::Folder folder;
        bool made = false;
        platform::Rights RightsIn() const { return made ? platform::Rights::Inherited : platform::Rights::Program; }
    };
    std::map<std::string, Held> folders_;  // by path below the target; "" is the target
    std::vector<std::string> madeAbove_;  // the target and missing parents that were made, outermost first
    std::vector<std::string> madeBelow_;  // folders made below the target, parents first
    std::vector<std::string> created_;    // for the record: "." and madeBelow_, "/" between elements
    std::vector<Staged> staged_;
    std::vector<Placement> placements_;
    std::vector<UnpackedFile> files_;
    std::vector<Job> jobs_;
    std::vector<std::unique_ptr<Pieced>> pieced_;
    std::vector<PieceTask> pieceTasks_;  // taken before the jobs, each by one worker
    std::atomic<size_t> nextJob_{0};      // the next of the piece tasks, then of the jobs
    std::atomic<bool> abandoned_{false};
    bool durable_ = true;
    bool newTree_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> done_;  // checked in full (folders: made)
    size_t awaited_ = 0;      // the entry the reporting thread waits for
    std::vector<std::optional<Error>> errors_;
    std::atomic<size_t> failed_{kNone};  // the lowest index that failed; changed under mutex_
    WaitNotice waiting_;

    // A rename or delete, waited for while another program holds the file.
    Result<void> Patiently(const std::function<Result<void>()>& attempt) const {
        return RetryWhileHeld(attempt, waiting_);
    }
};

Result<void> Unpacking::State::Run(const ProgressCallback& progress) {
    archive_ = TRY(zip::Archive::Open(block_));
    const std::vector<zip::Entry>& entries = archive_->Entries();
    const size_t total = entries.size();
    for (const zip::Entry& e : entries) TRY(CheckName(e.name));
    if (total == 0) return {};

    items_.resize(total);
    std::unordered_map<std::string, size_t> lastOf;
    for (size_t i = 0; i < total; ++i) {
        Item& item = items_[i];
        item.path = winpath::Clean(entries[i].name);
        item.isFolder = entries[i].IsFolder();
        const size_t slash = item.path.rfind('\\');
        if (item.isFolder) {
            item.folder = item.path;
        } else {
            item.folder = slash == std::string::npos ? std::string() : item.path.substr(0, slash);
            item.leaf = item.path.substr(slash == std::string::npos ? 0 : slash + 1);
            lastOf[AliasKey(item.path)] = i;
        }
    }
    for (size_t i = 0; i < total; ++i)
        if (!items_[i].isFolder) items_[i].last = lastOf[AliasKey(items_[i].path)] == i;
    staged_.resize(total);
    done_.assign(total, false);
    errors_.resize(total);

    if (auto made = MakeRoot(); !made) return std::unexpected(Errorf("failed to extract %s: %w", entries[0].name, made.error()));
    Prepare();
    {
        Workers workers(*this);
        workers.Start(std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()),
                                       pieceTasks_.size() + jobs_.size()));

        // Report in entry order as the entries complete, up to the first failure.
        for (size_t next = 0; next < total; ++next) {
            {
                std::unique_lock lock(mutex_);
                awaited_ = next;
                changed_.wait(lock, [&] { return next >= failed_ || done_[next]; });
                if (next >= failed_) break;
            }
            if (progress && !items_[next].isFolder)
                progress(static_cast<int>((next + 1) * 100 / total), static_cast<int>(total));
        }
        workers.Join();
    }
    if (failed_ != kNone) return std::unexpected(*errors_[failed_]);

    // Every entry is checked: put them in place, in entry order.
    for (size_t i = 0; i < total; ++i) {
        if (items_[i].isFolder || !items_[i].last) continue;
        if (staged_[i].direct) {
            placements_.push_back(Placement{*staged_[i].folder, items_[i].leaf, /*movedAside=*/false, /*placed=*/true});
            staged_[i].placed = true;
        } else if (auto placed = Place(i); !placed)
            return std::unexpected(Errorf("failed to extract %s: %w", entries[i].name, placed.error()));
        files_.push_back({SlashName(items_[i].path), entries[i].size, entries[i].crc32});
    }
    if (durable_) TRY(FlushFolders());
    return {};
}

// Every folder the files went into, and the one holding the outermost folder
// made, with their entries on the disk: the files' names, the folders made
// and the renames into place.
Result<void> Unpacking::State::FlushFolders() {
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it)
        if (auto flushed = it->second.folder.Flush(); !flushed)
            return std::unexpected(Errorf("failed to extract into %s: %w", target_, flushed.error()));
    if (madeAbove_.empty()) return {};
    // Only flushed, never written: the folder above may be reached through
    // a link like any folder above the target.
    auto parent = platform::Folder::OpenBase(winpath::Dir(madeAbove_.front()));
    auto flushed = parent ? parent->Flush() : Result<void>(std::unexpected(parent.error()));
    if (!flushed) return std::unexpected(Errorf("failed to extract into %s: %w", target_, flushed.error()));
    return {};
}

// The target folder, made with its missing parents when it is not there.
Result<void> Unpacking::State::MakeRoot() {
    auto made = MakeMissingFolders(target_, madeAbove_);
    if (!madeAbove_.empty()) created_.push_back(".");
    TRY(std::move(made));
    root_ = TRY(platform::Folder::OpenRoot(target_));
    folders_.emplace("", Held{*root_, !madeAbove_.empty()});
    return {};
}

// The folder at `path` below the target, made where missing (and noted),
// never through a link.
Result<platform::Folder> Unpacking::State::EnsureFolder(const std::string& path) {
    if (auto found = folders_.find(path); found != folders_.end()) return found->second.folder;
    const size_t slash = path.rfind('\\');
    const std::string above = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string leaf = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const platform::Folder parent = TRY(EnsureFolder(above));
    const bool made = TRY(parent.MakeFolder(leaf, 0755, folders_.at(above).RightsIn()));
    if (made) {
        madeBelow_.push_back(path);
        created_.push_back(SlashName(path));
    }
    platform::Folder folder = TRY(parent.Open(leaf));
    folders_.emplace(path, Held{folder, made});
    return folder;
}

void Unpacking::State::Prepare() {
    const std::vector<zip::Entry>& entries = archive_->Entries();
    for (size_t i = 0; i < items_.size(); ++i) {
        auto folder = EnsureFolder(items_[i].folder);
        if (!folder) {
            Finish(i, Errorf("failed to extract %s: %w", entries[i].name, folder.error()));
            break;
        }
        if (items_[i].isFolder) Finish(i, std::nullopt);
    }

    // Entries that may write the same file share a job and run in entry
    // order in it, so that each is checked and the last one is kept.
    bool serial = false;
    for (size_t i = 0; i < items_.size() && i < failed_; ++i)
        serial = serial || (!items_[i].isFolder && MayAlias(entries[i].name));
    // A name Windows may take for another finds its file by renaming, where
    // one already there is moved aside rather than failing the creation.
    if (serial) newTree_ = false;
    std::unordered_map<std::string, size_t> jobOf;
    for (size_t i = 0; i < items_.size() && i < failed_; ++i) {
        if (items_[i].isFolder) continue;
        const std::string key = serial ? std::string() : AliasKey(items_[i].path);
        auto [it, added] = jobOf.try_emplace(key, jobs_.size());
        if (added) jobs_.emplace_back();
        jobs_[it->second].entries.push_back(i);
        jobs_[it->second].weight += entries[i].size;
    }
    // Largest first keeps the cores busy to the end.
    std::stable_sort(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) { return a.weight > b.weight; });

    // A file entry alone in its job that comes in pieces is inflated by
    // several workers at once, its pieces ahead of every job.
    if (serial) return;
    std::erase_if(jobs_, [&](const Job& job) {
        if (job.entries.size() != 1 || entries[job.entries[0]].pieceEnds.size() < 2) return false;
        const size_t pieces = entries[job.entries[0]].pieceEnds.size();
        pieced_.push_back(std::make_unique<Pieced>(job.entries[0], pieces));
        for (size_t p = 0; p < pieces; ++p) pieceTasks_.push_back({pieced_.back().get(), p});
        return true;
    });
}

void Unpacking::State::Work() {
    std::unique_ptr<std::byte[]> buffer;
    // Files written whose write-back has started, flushed and closed some
    // files later: by then the disk has mostly written them, and one commit
    // of the file system's journal covers many.
    struct Written {
        size_t index;
        platform::FileWriter file;
    };
    std::deque<Written> written;
    auto settle = [&](Written& w) {
        if (Stopped(w.index)) {
            w.file.Discard();
            Finish(w.index, std::nullopt, /*written=*/false);
            return;
        }
        Result<void> kept = w.file.Flush();
        if (kept) kept = w.file.Close();
        if (!kept) {
            w.file.Discard();
            Finish(w.index, Errorf("failed to extract %s: %w", archive_->Entries()[w.index].name, kept.error()));
            return;
        }
        staged_[w.index].folder = folders_.at(items_[w.index].folder).folder;
        Finish(w.index, std::nullopt, /*written=*/!Stopped(w.index));
    };
    // The end of a file entry: a file checked in full is flushed some files
    // later; anything else is done.
    auto conclude = [&](size_t index, std::optional<Error> error, std::optional<platform::FileWriter>& open) {
        try {
            if (open) {
                written.push_back({index, std::move(*open)});
                if (written.size() > kFlushLater) {
                    settle(written.front());
                    written.pop_front();
                }
                return;
            }
        } catch (const std::exception& e) {
            error = Errorf("failed to extract %s: %s", archive_->Entries()[index].name, e.what());
        }
        Finish(index, std::move(error), /*written=*/!Stopped(index));
    };
    const size_t tasks = pieceTasks_.size() + jobs_.size();
    for (size_t t = nextJob_++; t < tasks; t = nextJob_++) {
        if (t < pieceTasks_.size()) {
            std::optional<Error> error;
            std::optional<platform::FileWriter> open;
            if (!buffer) buffer.reset(new (std::nothrow) std::byte[kBufferSize]);
            const std::span<std::byte> room = buffer ? std::span(buffer.get(), kBufferSize) : std::span<std::byte>();
            // Whichever piece ends last ends the entry.
            if (StagePiece(pieceTasks_[t], room, error, open))
                conclude(pieceTasks_[t].entry->index, std::move(error), open);
            continue;
        }
        for (size_t index : jobs_[t - pieceTasks_.size()].entries) {
            if (Stopped(index)) {
                Finish(index, std::nullopt, /*written=*/false);
                continue;
            }
            std::optional<Error> error;
            std::optional<platform::FileWriter> open;
            try {
                if (!buffer) buffer.reset(new std::byte[kBufferSize]);
                error = StageFile(index, {buffer.get(), kBufferSize}, open);
            } catch (const std::exception& e) {
                error = Errorf("failed to extract %s: %s", archive_->Entries()[index].name, e.what());
            }
            conclude(index, std::move(error), open);
        }
    }
    for (; !written.empty(); written.pop_front()) settle(written.front());
}

// Inflates one file entry into its staging file and checks it. An entry
// stopped because a lower one failed ends early, without an error; its
// staging file goes like a failed one's. A file to be flushed is handed
// back in `open`, written, checked and with its write-back started, for the
// caller to flush and close.
std::optional<Error> Unpacking::State::StageFile(size_t index, std::span<std::byte> buffer,
                                                 std::optional<platform::FileWriter>& open) {
    const zip::Entry& e = archive_->Entries()[index];
    const Item& item = items_[index];
    auto fail = [&](const Error& cause) { return Errorf("failed to extract %s: %w", e.name, cause); };
    const Held& held = folders_.at(item.folder);
    const platform::Folder& folder = held.folder;

    auto reader = zip::EntryReader::Open(*archive_, e);
    if (!reader) return fail(reader.error());
    // In a new tree the last entry of a name is made under that name: the
    // tree as a whole is what gets checked before anyone uses it.
    const bool direct = newTree_ && item.last;
    staged_[index].direct = direct;
    auto file = folder.CreateNewFile(direct ? item.leaf : StagingName(item.leaf), held.RightsIn());
    if (!file) return fail(file.error());
    for (;;) {
        auto n = reader->Read(buffer);
        if (!n) {
            file->Discard();
            return fail(n.error());
        }
        if (*n == 0) break;
        if (auto written = file->Write(buffer.first(*n)); !written) {
            file->Discard();
            return fail(written.error());
        }
        if (durable_) file->StartFlush();
        if (Stopped(index)) {
            file->Discard();
            return std::nullopt;
        }
    }
    return CloseChecked(index, *file, open);
}

// The end of a file written and checked in full: handed back in `open` to
// be flushed and closed later, or closed.
std::optional<Error> Unpacking::State::CloseChecked(size_t index, platform::FileWriter& file,
                                                    std::optional<platform::FileWriter>& open) {
    const Item& item = items_[index];
    if (durable_ && item.last) {
        open = std::move(file);
        return std::nullopt;
    }
    auto closed = file.Close();
    if (!closed) {
        file.Discard();
        return Errorf("failed to extract %s: %w", archive_->Entries()[index].name, closed.error());
    }
    // A later entry of the same name takes its place; this one was checked.
    if (!item.last)
        file.Discard();
    else
        staged_[index].folder = folders_.at(item.folder).folder;
    return std::nullopt;
}

// Inflates one piece of an entry into its place in the entry's file (made
// by the first piece to run). The worker that ends the entry's last piece
// gets true, with the entry's error or, once the pieces together match the
// entry's CRC-32, the file in `open` or closed as StageFile leaves it.
bool Unpacking::State::StagePiece(const PieceTask& task, std::span<std::byte> buffer, std::optional<Error>& error,
                                  std::optional<platform::FileWriter>& open) {
    Pieced& entry = *task.entry;
    const size_t index = entry.index;
    const zip::Entry& e = archive_->Entries()[index];
    std::optional<Error> failed;
    if (Stopped(index)) {
        entry.stopped = true;
    } else if (entry.broken) {
        // Another piece failed the entry.
    } else if (buffer.empty()) {
        failed = Errorf("failed to extract %s: out of memory", e.name);
    } else {
        try {
            failed = WritePiece(entry, task.piece, buffer);
        } catch (const std::exception& x) {
            failed = Errorf("failed to extract %s: %s", e.name, x.what());
        }
    }
    if (failed) {
        std::lock_guard lock(entry.mutex);
        if (!entry.error) entry.error = std::move(failed);
        entry.broken = true;
    }
    if (entry.left.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;

    // The last piece to end: the other pieces' work is seen from here.
    error = std::move(entry.error);
    if (!error && !entry.stopped && !Stopped(index)) {
        if (auto checked = zip::CheckPieces(e, entry.crcs); !checked)
            error = Errorf("failed to extract %s: %w", e.name, checked.error());
    }
    if (error || entry.stopped || Stopped(index)) {
        if (entry.file) entry.file->Discard();
        return true;
    }
    error = CloseChecked(index, *entry.file, open);
    return true;
}

// Makes the file of a pieced entry once, for whichever piece comes first;
// null when that failed (the failure is the entry's).
platform::FileWriter* Unpacking::State::MakePiecedFile(Pieced& entry) {
    std::lock_guard lock(entry.mutex);
    if (!entry.opened) {
        entry.opened = true;
        const Item& item = items_[entry.index];
        const Held& held = folders_.at(item.folder);
        const bool direct = newTree_ && item.last;
        staged_[entry.index].direct = direct;
        auto file = held.folder.CreateNewFile(direct ? item.leaf : StagingName(item.leaf), held.RightsIn());
        if (!file) {
            entry.error = Errorf("failed to extract %s: %w", archive_->Entries()[entry.index].name, file.error());
            entry.broken = true;
            return nullptr;
        }
        entry.file = std::move(*file);
    }
    return entry.file ? &*entry.file : nullptr;
}

// Inflates piece `piece` through `buffer` into its place in the entry's
// file. A piece of an entry stopped, or of one another piece failed, ends
// early without an error.
std::optional<Error> Unpacking::State::WritePiece(Pieced& entry, size_t piece, std::span<std::byte> buffer) {
    const size_t index = entry.index;
    const zip::Entry& e = archive_->Entries()[index];
    auto fail = [&](const Error& cause) { return Errorf("failed to extract %s: %w", e.name, cause); };
    auto reader = zip::EntryReader::OpenPiece(*archive_, e, piece);
    if (!reader) return fail(reader.error());
    platform::FileWriter* file = MakePiecedFile(entry);
    if (!file) return std::nullopt;
    uint64_t at = uint64_t{e.pieceSize} * piece;
    for (;;) {
        auto n = reader->Read(buffer);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        if (auto written = file->WriteAt(buffer.first(*n), at); !written) return fail(written.error());
        if (durable_) file->StartFlush(at, *n);
        at += *n;
        if (Stopped(index)) {
            entry.stopped = true;
            return std::nullopt;
        }
        if (entry.broken) return std::nullopt;
    }
    entry.crcs[piece] = reader->Crc();
    return std::nullopt;
}

// Renames a checked file into place, moving the file it replaces aside.
Result<void> Unpacking::State::Place(size_t index) {
    const Item& item = items_[index];
    const platform::Folder& folder = *staged_[index].folder;
    // Most often nothing has the name yet: one rename, and no look first.
    if (folder.Rename(StagingName(item.leaf), item.leaf)) {
        placements_.push_back(Placement{folder, item.leaf, /*movedAside=*/false, /*placed=*/true});
        staged_[index].placed = true;
        return {};
    }
    const platform::EntryKind there = folder.Query(item.leaf);
    if (auto blocked = InTheWay(folder, item.leaf, there)) return std::unexpected(*blocked);
    Placement& placement = placements_.emplace_back(Placement{folder, item.leaf});
    if (there != platform::EntryKind::Missing) {
        TRY(Patiently([&] { return folder.Rename(item.leaf, AsideName(item.leaf)); }));
        placement.movedAside = true;
    }
    TRY(Patiently([&] { return folder.Rename(StagingName(item.leaf), item.leaf); }));
    placement.placed = true;
    staged_[index].placed = true;
    return {};
}

void Unpacking::State::Finish(size_t index, std::optional<Error> error, bool written) {
    bool wake;
    {
        std::lock_guard lock(mutex_);
        if (error) {
            errors_[index] = std::move(error);
            if (index < failed_) failed_ = index;
        } else {
            done_[index] = written;
        }
        // The reporting thread waits for one entry at a time.
        wake = error || index == awaited_;
    }
    if (wake) changed_.notify_all();
}

std::vector<Error> Unpacking::State::Rollback() {
    std::vector<Error> left;
    auto note = [&](Result<void> r) {
        if (!r) left.push_back(std::move(r).error());
    };
    // Files back, newest first.
    for (auto it = placements_.rbegin(); it != placements_.rend(); ++it) {
        if (it->placed) note(Patiently([&] { return it->folder.RemoveFile(it->leaf); }));
        if (it->movedAside) note(Patiently([&] { return it->folder.Rename(AsideName(it->leaf), it->leaf); }));
    }
    placements_.clear();
    for (size_t i = 0; i < staged_.size(); ++i) {
        if (staged_[i].folder && !staged_[i].placed)
            note(staged_[i].folder->RemoveFile(staged_[i].direct ? items_[i].leaf : StagingName(items_[i].leaf)));
    }
    staged_.clear();
    // The folders that were made, children first, once no handle is held on
    // them (Windows deletes an open folder only when its last handle closes).
    folders_.clear();
    root_.reset();
    for (auto it = madeBelow_.rbegin(); it != madeBelow_.rend(); ++it)
        note(platform::RemoveEmptyFolderNoFollow(target_, *it));
    RemoveMadeFolders(madeAbove_, left);
    madeBelow_.clear();
    created_.clear();
    files_.clear();
    return left;
}

void Unpacking::State::Commit() {
    for (const Placement& p : placements_)
        if (p.movedAside) (void)Patiently([&] { return p.folder.RemoveFile(AsideName(p.leaf)); });
    placements_.clear();
    staged_.clear();
    folders_.clear();
    root_.reset();
}

Result<void> MakeMissingFolders(std::string_view folder, std::vector<std::string>& made) {
    std::vector<std::string> missing;
    for (std::string p = winpath::Clean(folder); platform::QueryEntry(p) == platform::EntryKind::Missing;) {
        missing.push_back(p);
        std::string up = winpath::Dir(p);
        if (up == p) break;
        p = std::move(up);
    }
    // A drive's root is the machine's, never the install's: the host's
    // stand-in makes its drives on first use.
    if (!missing.empty() && winpath::Dir(missing.back()) == missing.back()) {
        TRY(platform::MakeFolders(missing.back()));
        missing.pop_back();
    }
    if (missing.empty()) return {};
    // Each made anew in the one above, held open (a folder someone else put
    // there meanwhile fails the install, never becomes its own). The
    // outermost gets a program folder's rights rather than its parent's (a
    // drive's root may let users write); what is made in it inherits them.
    // The folder there already is not judged here (installer/install_path).
    platform::Folder parent = TRY(platform::Folder::OpenBase(winpath::Dir(missing.back())));
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const bool outermost = it == missing.rbegin();
        parent = TRY(parent.MakeNewFolder(winpath::Base(*it),
                                          outermost ? platform::Rights::Program : platform::Rights::Inherited));
        made.push_back(*it);
    }
    return {};
}

void RemoveMadeFolders(std::vector<std::string>& made, std::vector<Error>& left) {
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (auto removed = platform::RemoveEmptyFolderNoFollow(*it, "."); !removed) left.push_back(removed.error());
    made.clear();
}

Unpacking::Unpacking(std::span<const std::byte> archive, std::string targetFolder)
    : state_(std::make_unique<State>(archive, std::move(targetFolder))) {}

Unpacking::~Unpacking() = default;

Result<void> Unpacking::Run(const ProgressCallback& progress) { return state_->Run(progress); }

std::vector<Error> Unpacking::Rollback() { return state_->Rollback(); }

void Unpacking::Commit() { state_->Commit(); }

void Unpacking::OnWait(WaitNotice waiting) { state_->waiting_ = std::move(waiting); }

void Unpacking::FlushToDisk(bool flush) { state_->durable_ = flush; }

void Unpacking::IntoNewTree() { state_->newTree_ = true; }

const std::vector<UnpackedFile>& Unpacking::Files() const { return state_->files_; }

const std::vector<std::string>& Unpacking::CreatedFolders() const { return state_->created_; }

Result<void> ExtractWithProgress(std::span<const std::byte> archive, std::string_view targetFolder,
                                 const ProgressCallback& progress) {
    Unpacking unpacking(archive, std::string(targetFolder));
    if (auto result = unpacking.Run(progress); !result) {
        (void)unpacking.Rollback();
        return result;
    }
    unpacking.Commit();
    return {};
}

Result<std::vector<std::string>> ArchiveEntryNames(std::span<const std::byte> archive) {
    const zip::Archive zip = TRY(zip::Archive::Open(archive));
    std::vector<std::string> names;
    names.reserve(zip.Entries().size());
    for (const zip::Entry& e : zip.Entries()) names.push_back(e.name);
    return names;
}

}  // namespace lumora
