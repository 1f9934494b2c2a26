#include "installer/extract.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/format.h"
#include "base/winpath.h"
#include "installer/zipreader.h"
#include "platform/fs.h"

namespace lumora {

namespace {

// Each worker streams its entries through one buffer of this size.
constexpr size_t kBufferSize = size_t{256} << 10;
constexpr size_t kNone = std::numeric_limits<size_t>::max();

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

class Extraction {
public:
    Extraction(const zip::Archive& archive, std::string_view target, const ProgressCallback& progress)
        : archive_(archive),
          entries_(archive.Entries()),
          target_(target),
          progress_(progress),
          paths_(entries_.size()),
          done_(entries_.size(), false),
          errors_(entries_.size()) {}

    Result<void> Run() {
        const size_t total = entries_.size();
        for (size_t i = 0; i < total; ++i) TRY(zip::CheckEntryName(entries_[i].name));

        Prepare();
        Workers workers(*this);
        workers.Start(std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), jobs_.size()));

        // Report in entry order as the entries complete, up to the first failure.
        for (size_t next = 0; next < total; ++next) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return next >= failed_ || done_[next]; });
                if (next >= failed_) break;
            }
            if (progress_ && !entries_[next].IsFolder())
                progress_(static_cast<int>((next + 1) * 100 / total), static_cast<int>(total));
        }
        workers.Join();

        std::lock_guard lock(mutex_);
        if (failed_ != kNone) return std::unexpected(*errors_[failed_]);
        return {};
    }

private:
    // The threads of one run, joined on every way out of it.
    class Workers {
    public:
        explicit Workers(Extraction& run) : run_(run) {}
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
        Extraction& run_;
        std::vector<std::thread> threads_;
    };

    // On the calling thread, in entry order: the folder entries and the
    // parents of the files, so that every folder exists before a worker
    // writes into it; then the jobs for the workers.
    void Prepare() {
        for (size_t i = 0; i < entries_.size(); ++i) {
            const zip::Entry& e = entries_[i];
            paths_[i] = winpath::Join(target_, e.name);
            const bool folder = e.IsFolder();
            auto made = platform::MakeFolders(folder ? paths_[i] : winpath::Dir(paths_[i]));
            if (!made) {
                Finish(i, Errorf("failed to extract %s: %w", e.name, made.error()));
                break;
            }
            if (folder) Finish(i, std::nullopt);
        }

        // Entries that may write the same file share a job and run in entry
        // order in it, so that the later one wins as it would one at a time.
        bool serial = false;
        for (size_t i = 0; i < entries_.size() && i < failed_; ++i)
            serial = serial || (!entries_[i].IsFolder() && MayAlias(entries_[i].name));
        std::unordered_map<std::string, size_t> jobOf;
        for (size_t i = 0; i < entries_.size() && i < failed_; ++i) {
            if (entries_[i].IsFolder()) continue;
            const std::string key = serial ? std::string() : AliasKey(paths_[i]);
            auto [it, added] = jobOf.try_emplace(key, jobs_.size());
            if (added) jobs_.emplace_back();
            jobs_[it->second].entries.push_back(i);
            jobs_[it->second].weight += entries_[i].size;
        }
        // Largest first keeps the cores busy to the end.
        std::stable_sort(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) { return a.weight > b.weight; });
    }

    void Work() {
        std::unique_ptr<std::byte[]> buffer;
        for (size_t j = nextJob_++; j < jobs_.size(); j = nextJob_++) {
            for (size_t index : jobs_[j].entries) {
                if (Stopped(index)) {
                    Finish(index, std::nullopt, /*written=*/false);
                    continue;
                }
                std::optional<Error> error;
                try {
                    if (!buffer) buffer.reset(new std::byte[kBufferSize]);
                    error = WriteFile(index, {buffer.get(), kBufferSize});
                } catch (const std::exception& e) {
                    error = Errorf("failed to extract %s: %s", entries_[index].name, e.what());
                }
                Finish(index, std::move(error), /*written=*/!Stopped(index));
            }
        }
    }

    // Unpacks one file entry. An entry stopped because a lower one failed
    // ends early, without an error; its file is removed like a failed one's.
    std::optional<Error> WriteFile(size_t index, std::span<std::byte> buffer) {
        const zip::Entry& e = entries_[index];
        auto fail = [&](const Error& cause) { return Errorf("failed to extract %s: %w", e.name, cause); };
        auto reader = zip::EntryReader::Open(archive_, e);
        if (!reader) return fail(reader.error());
        auto file = platform::FileWriter::Create(paths_[index]);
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
            if (Stopped(index)) {
                file->Discard();
                return std::nullopt;
            }
        }
        if (auto closed = file->Close(); !closed) {
            file->Discard();
            return fail(closed.error());
        }
        return std::nullopt;
    }

    // True once an entry below this one has failed, or the run is abandoned.
    bool Stopped(size_t index) const { return abandoned_ || index > failed_.load(std::memory_order_relaxed); }

    void Finish(size_t index, std::optional<Error> error, bool written = true) {
        std::lock_guard lock(mutex_);
        if (error) {
            errors_[index] = std::move(error);
            if (index < failed_) failed_ = index;
        } else {
            done_[index] = written;
        }
        changed_.notify_all();
    }

    struct Job {
        std::vector<size_t> entries;  // in entry order
        uint64_t weight = 0;          // bytes to write
    };

    const zip::Archive& archive_;
    const std::vector<zip::Entry>& entries_;
    const std::string target_;
    const ProgressCallback& progress_;
    std::vector<std::string> paths_;
    std::vector<Job> jobs_;
    std::atomic<size_t> nextJob_{0};
    std::atomic<bool> abandoned_{false};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> done_;                   // written in full (folders: made)
    std::vector<std::optional<Error>> errors_;
    std::atomic<size_t> failed_{kNone};        // the lowest index that failed; changed under mutex_
};

}  // namespace

Result<void> ExtractWithProgress(std::span<const std::byte> archive, std::string_view targetFolder,
                                 const ProgressCallback& progress) {
    const zip::Archive zip = TRY(zip::Archive::Open(archive));
    return Extraction(zip, targetFolder, progress).Run();
}

Result<std::vector<std::string>> ArchiveEntryNames(std::span<const std::byte> archive) {
    const zip::Archive zip = TRY(zip::Archive::Open(archive));
    std::vector<std::string> names;
    names.reserve(zip.Entries().size());
    for (const zip::Entry& e : zip.Entries()) names.push_back(e.name);
    return names;
}

}  // namespace lumora
