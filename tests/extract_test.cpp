// Unpacking the product archive: the built payload, the edge cases of the
// layout, the name test, failures on one entry and hostile archives.
#include "installer/extract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "base/winpath.h"
#include "installer/zipreader.h"
#include "platform/env.h"
#include "resources.h"
#include "tests/support/links.h"
#include "tests/support/testing.h"
#include "tests/support/tree.h"
#include "tests/support/zipwriter.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace lumora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::MakeZip;
using testing::ZipEntrySpec;
using testing::ZipFile;
using testing::ZipFolder;
using testing::ZipImage;
using Calls = std::vector<std::pair<int, int>>;

// Each test runs on a fixture object of its own, so each starts with a new sandbox_. Two kinds of
// path are in play: engine names, joined with backslashes and handed to the extractor, and native
// paths for std::filesystem. Engine() makes the first kind, Native() turns it into the second, and
// Read() takes an engine name and converts it itself.
class ExtractTest : public ::testing::Test {
protected:
    // An engine name inside the sandbox.
    std::string Engine(std::string_view relative) const { return winpath::Join(sandbox_.EngineRoot(), relative); }
    static fs::path Native(std::string_view engineName) { return platform::NativePath(engineName); }
    std::string Read(std::string_view engineName) const { return testing::ReadFile(Native(engineName)); }

    // Extracts, recording the progress calls and checking that each one
    // comes on the calling thread.
    Result<void> Extract(std::span<const std::byte> archive, std::string_view target, Calls* calls = nullptr) {
        // Taken before the call, so that the callback has the caller's id to compare with
        // whichever thread it runs on. The lambda may hold its locals by reference because
        // ExtractWithProgress has returned before they go out of scope.
        const auto caller = std::this_thread::get_id();
        return ExtractWithProgress(archive, target, [&](int percent, int total) {
            EXPECT_EQ(std::this_thread::get_id(), caller) << "progress off the calling thread";
            if (calls) calls->emplace_back(percent, total);
        });
    }

    // Everything below the sandbox: relative path and size (-1 for folders).
    std::map<std::string, intmax_t> Listing() const {
        // A map keeps the names sorted, so two listings compare equal whatever order the directory
        // is walked in. It holds sizes and no contents: a file rewritten with the same length
        // looks the same here, and tests that care about contents compare testing::TreeOf or read
        // the file.
        std::map<std::string, intmax_t> out;
        for (const auto& e : fs::recursive_directory_iterator(sandbox_.Root())) {
            // generic_string gives forward slashes on every platform.
            const std::string rel = fs::relative(e.path(), sandbox_.Root()).generic_string();
            out[rel] = e.is_directory() ? -1 : static_cast<intmax_t>(e.file_size());
        }
        return out;
    }

    // Root() is the native folder that Listing walks, EngineRoot() the engine name that Engine()
    // joins onto.
    testing::ScopedSandbox sandbox_;
};

// ---------------------------------------------------------------------------
// The payload of this build.

TEST_F(ExtractTest, BuiltPayloadLandsInANewFolderWithProgressAfterEachFile) {
    // A folder that does not exist yet, below a user name in Chinese.
    const std::string target = Engine("Users\\张三\\AppData\\Local\\Programs\\Lumora");
    Calls calls;
    ASSERT_TRUE(Extract(EmbeddedPayload(), target, &calls)) << "extraction failed";

    // A call reports (index + 1) * 100 / count and the entry count. "core/" is the first of the
    // five entries and folders make no call, so the 20 is skipped and the series starts with the
    // second entry at 2 * 100 / 5 = 40.
    EXPECT_THAT(calls, ElementsAre(std::pair(40, 5), std::pair(60, 5), std::pair(80, 5), std::pair(100, 5)));
    EXPECT_TRUE(fs::is_directory(Native(winpath::Join(target, "core"))));
    const fs::path product = LUMORA_TEST_PRODUCT_DIR;
    for (const char* name : {"core/lumoraCore.exe", "lumora-uninstaller.exe", "lumora-updater.exe", "Lumora.exe"}) {
        // An empty expected content is refused below, since an equally empty extracted file would
        // match it. The contents are compared inside EXPECT_TRUE rather than with EXPECT_EQ, which
        // would print whole binaries on a mismatch.
        const std::string expected = testing::ReadFile(product / name);
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_TRUE(Read(winpath::Join(target, name)) == expected) << name << " differs from the product's file";
    }
}

// The folder counts as an entry of its own. This order is also what gives the progress values of
// the test before: a new entry or another order in the payload changes both tests.
TEST_F(ExtractTest, EntryNamesOfThePayloadInDirectoryOrder) {
    auto names = ArchiveEntryNames(EmbeddedPayload());
    ASSERT_TRUE(names) << names.error().Message();
    EXPECT_THAT(*names, ElementsAre("core/", "core/lumoraCore.exe", "lumora-uninstaller.exe", "lumora-updater.exe",
                                    "Lumora.exe"));
}

// ---------------------------------------------------------------------------
// Layout and progress.

TEST_F(ExtractTest, ProgressFollowsEntryOrderWhileLargeEntriesFinishLast) {
    // The large entries sit early, so the small ones behind them finish first.
    const ZipImage zip = MakeZip({ZipFile("big1.bin", testing::NoiseBytes(3 << 20, 1)),
                                  ZipFile("big2.bin", testing::NoiseBytes(2 << 20, 2)), ZipFile("s3.txt", "3"),
                                  ZipFile("s4.txt", "4"), ZipFile("s5.txt", "5"), ZipFile("s6.txt", "6")});
    Calls calls;
    ASSERT_TRUE(Extract(zip.Span(), Engine("Lumora"), &calls));
    // The percentages are rounded down: 100 / 6 gives 16, 400 / 6 gives 66 and 500 / 6 gives 83. A
    // call for entry 3 may not overtake that of entry 1 even though its four bytes or fewer are
    // written long before the megabytes ahead of it.
    EXPECT_THAT(calls, ElementsAre(std::pair(16, 6), std::pair(33, 6), std::pair(50, 6), std::pair(66, 6),
                                   std::pair(83, 6), std::pair(100, 6)));
    // Order alone would not show a large entry reported before its data was complete, so the
    // content is checked as well.
    EXPECT_EQ(Read(Engine("Lumora\\big1.bin")), testing::NoiseBytes(3 << 20, 1));
}

TEST_F(ExtractTest, LastEntryAFolderNeverReportsAHundred) {
    const ZipImage zip = MakeZip({ZipFile("a.txt", "a"), ZipFile("b.txt", "b"), ZipFolder("docs/")});
    Calls calls;
    ASSERT_TRUE(Extract(zip.Span(), Engine("Lumora"), &calls));
    // The folder counts in the total, hence thirds, but makes no call: 1 * 100 / 3 = 33, 2 * 100 /
    // 3 = 66, and the 100 would have been its own. Callers can't take a final 100 as the sign of
    // success; the result is that sign.
    EXPECT_THAT(calls, ElementsAre(std::pair(33, 3), std::pair(66, 3)));
    EXPECT_TRUE(fs::is_directory(Native(Engine("Lumora\\docs"))));
}

TEST_F(ExtractTest, EmptyArchiveCreatesNothingAndSucceeds) {
    const ZipImage zip = MakeZip({});
    Calls calls;
    ASSERT_TRUE(Extract(zip.Span(), Engine("Lumora"), &calls));
    EXPECT_TRUE(calls.empty());
    // With no entry to place, not even the target folder is made.
    EXPECT_FALSE(fs::exists(Native(Engine("Lumora"))));
}

TEST_F(ExtractTest, FolderTestFollowsTheCreator) {
    // Unix creators keep the file mode in the upper 16 bits of the external attributes, hence the
    // shift; the MS-DOS bits sit in the lowest byte. The u suffix matters for the file: 0100644 is
    // 0x81a4, and shifted by 16 it no longer fits a signed 32-bit int.
    constexpr uint32_t kUnixFolder = 0040755u << 16;
    constexpr uint32_t kUnixFile = 0100644u << 16;
    struct Case {
        // The high byte names the creator and the low byte the format version, so 0x0314 is
        // creator 3 with version 0x14. The rows vary the high byte and keep the low one.
        uint16_t madeBy;
        uint32_t attributes;
        bool folder;
    } cases[] = {
        {0x0014, 0x10, true},                // MS-DOS, directory bit
        {0x0b14, 0x10, true},                // NTFS
        {0x0e14, 0x10, true},                // VFAT
        {0x0014, 0x20, false},               // MS-DOS, archive bit
        {0x0314, kUnixFolder, true},         // Unix directory type
        {0x1314, kUnixFolder, true},         // macOS
        {0x0314, kUnixFile | 0x10, false},   // Unix creator: the MS-DOS bit does not count
        {0x0a14, 0x10, false},               // another creator: only a trailing "/" counts
        {0x0a14, kUnixFolder, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "made by " << std::hex << c.madeBy << " attributes " << c.attributes);
        // The name has no trailing slash, which would make it a folder by itself; that leaves the
        // creator and the attributes to decide.
        ZipEntrySpec entry = ZipFile("data", "");
        // Stored and empty, the entry carries no data, so the same record can stand for a folder
        // or for a file.
        entry.method = 0;
        entry.versionMadeBy = c.madeBy;
        entry.externalAttributes = c.attributes;
        // c must stay a reference into the array, as its address gives the index. Each case needs
        // its own target: the "data" folder of one case would stand in the way of the "data" file
        // of another.
        const std::string target = Engine("case" + std::to_string(&c - cases));
        ASSERT_TRUE(Extract(MakeZip({entry}).Span(), target));
        const fs::path path = Native(winpath::Join(target, "data"));
        EXPECT_EQ(fs::is_directory(path), c.folder);
        EXPECT_EQ(fs::is_regular_file(path), !c.folder);
    }
}

TEST_F(ExtractTest, ReplacesFilesItNamesAndKeepsTheOthers) {
    const std::string target = Engine("Lumora");
    // Much longer than the three bytes that replace it, so a file written over without being cut
    // to length would show a tail of old content.
    testing::WriteFile(Native(winpath::Join(target, "Lumora.exe")), std::string(100000, 'o'));
    testing::WriteFile(Native(winpath::Join(target, "settings.ini")), "mine");
#ifdef _WIN32
    // A hidden file is replaced like any other.
    ASSERT_TRUE(SetFileAttributesW(Native(winpath::Join(target, "Lumora.exe")).c_str(), FILE_ATTRIBUTE_HIDDEN));
#endif
    ASSERT_TRUE(Extract(MakeZip({ZipFile("Lumora.exe", "new")}).Span(), target));
    EXPECT_EQ(Read(winpath::Join(target, "Lumora.exe")), "new");
    EXPECT_EQ(Read(winpath::Join(target, "settings.ini")), "mine");
}

TEST_F(ExtractTest, LaterEntryOfTheSameNameWins) {
    // The first copies are large, so unpacked side by side they would finish
    // last. "CASE.BIN" names the same file as "case.bin" on Windows only.
    const ZipImage zip = MakeZip({ZipFile("dup.bin", testing::NoiseBytes(4 << 20, 7)),
                                  ZipFile("case.bin", testing::NoiseBytes(4 << 20, 8)), ZipFile("dup.bin", "second"),
                                  ZipFile("CASE.BIN", "third")});
    ASSERT_TRUE(Extract(zip.Span(), Engine("Lumora")));
    EXPECT_EQ(Read(Engine("Lumora\\dup.bin")), "second");
    // This holds on either kind of file system: where case counts, the fourth entry makes a file
    // of its own, and where it does not, it replaces what the second one wrote. In both the answer
    // is "third".
    EXPECT_EQ(Read(Engine("Lumora\\CASE.BIN")), "third");
#ifdef _WIN32
    EXPECT_EQ(Read(Engine("Lumora\\case.bin")), "third");
#endif
}

// ---------------------------------------------------------------------------
// The name test.

TEST_F(ExtractTest, RefusesTheWholeArchiveForAnEscapingName) {
    // The climbing names are caught by following the depth: "a/../../x" goes 1, 0, -1. The last
    // rows never climb but end at depth 0, as "a/b/../../" does with 1, 2, 1, 0, and so name the
    // target folder itself instead of something in it.
    for (const char* bad : {"../x", "/x", "D:x", "c:/x", "a\\b", "a/../../x", "//server/share/x", "", ".", "./",
                            "a/..", "a/b/../../"}) {
        SCOPED_TRACE(bad);
        // The bad name comes last, after entries that would be written first.
        const ZipImage zip = MakeZip({ZipFolder("core/"), ZipFile("core/a.exe", "a"), ZipFile(bad, "evil")});
        // Neither "Apps" nor "Apps\Lumora" exists yet, so an equal listing afterwards shows that
        // the names are checked before the target folder or the harmless entries ahead of the bad
        // one are made.
        const auto before = Listing();
        auto result = Extract(zip.Span(), Engine("Apps\\Lumora"));
        ASSERT_FALSE(result);
        // The name is quoted as it stands in the archive, not in a tidied form. The reason after
        // it is left open here; RefusedNamesSayWhy compares whole messages.
        EXPECT_THAT(result.error().Message(), StartsWith("unsafe entry name \"" + std::string(bad) + "\""));
        EXPECT_EQ(Listing(), before) << "something was written";
    }
}

// Each refusal for its own reason: a name that climbs out and comes back
// down ("../a/b") ends below the start when only its depth is counted, so
// only the climb itself gives it away.
TEST_F(ExtractTest, RefusedNamesSayWhy) {
    const struct {
        // The rules look at each part of the name, not just the last: "trail /a.txt" and
        // ".lumora-x/a.txt" fail on their folder. Case is ignored for reserved names, and a device
        // name stays reserved with an extension or a blank behind it, as in "Com7.log" and "lpt1
        // .txt".
        const char* name;
        // Some names break two rules, and the row fixes which reason is given. "D:x" and "a\b"
        // also hold a character from the forbidden list, yet the more specific reason is expected.
        // "a.exe:stream" gets the general one, since its colon does not follow a single leading
        // letter.
        const char* reason;
    } cases[] = {
        {"../a/b", "climbs above the target folder"},
        {"a/../../b/c", "climbs above the target folder"},
        {"./../a/b/c", "climbs above the target folder"},
        {"a/b/../../../a/b", "climbs above the target folder"},
        {"../x", "climbs above the target folder"},
        {"/x", "absolute name"},
        {"//server/share/x", "absolute name"},
        {"D:x", "drive prefix"},
        {"a\\b", "backslash in the name"},
        {"", "empty name"},
        {"a/..", "names the target folder itself"},
        {".lumora-install.json", "a name the installer reserves"},
        {"core/.LUMORA-new.Lumora.exe", "a name the installer reserves"},
        {".lumora-x/a.txt", "a name the installer reserves"},
        {"sub/trail.", "a name ending in a dot or a blank"},
        {"trail /a.txt", "a name ending in a dot or a blank"},
        {"a.exe:stream", "a character names cannot hold (< > : \" / \\ | ? *)"},
        {"core/what?.txt", "a character names cannot hold (< > : \" / \\ | ? *)"},
        {"a|b", "a character names cannot hold (< > : \" / \\ | ? *)"},
        {"line\nbreak.txt", "a control character"},
        {"tab\there", "a control character"},
        {"CON", "a reserved device name"},
        {"sub/nul.txt", "a reserved device name"},
        {"Com7.log", "a reserved device name"},
        {"lpt1 .txt", "a reserved device name"},
        {"conout$", "a reserved device name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ZipImage zip = MakeZip({ZipFile("a.txt", "a"), ZipFile(c.name, "evil")});
        const auto before = Listing();
        auto result = Extract(zip.Span(), Engine("Lumora"));
        ASSERT_FALSE(result);
        // The whole message is compared, so a change to any reason's wording in the extractor has
        // to be made in this table too.
        EXPECT_EQ(result.error().Message(), "unsafe entry name \"" + std::string(c.name) + "\": " + c.reason);
        EXPECT_EQ(Listing(), before) << "something was written";
    }
}

TEST_F(ExtractTest, AcceptsNamesThatStayInside) {
    // Near misses of the refusals above. "a/../x.txt" has depths 1, 0, 1 and never falls below the
    // start; "COM10" has two digits where the device names have one; "console" and "nul_" merely
    // begin like devices. Doubled slashes and "." parts drop out, so "p//q/./r.txt" lands as
    // p\q\r.txt.
    const ZipImage zip = MakeZip({ZipFile("a/../x.txt", "x"), ZipFile("./y.txt", "y"), ZipFile("p//q/./r.txt", "r"),
                                  ZipFile("COM10.txt", "c"), ZipFile("console/nul_.txt", "n")});
    const std::string target = Engine("Lumora");
    ASSERT_TRUE(Extract(zip.Span(), target));
    EXPECT_EQ(Read(winpath::Join(target, "x.txt")), "x");
    EXPECT_EQ(Read(winpath::Join(target, "y.txt")), "y");
    EXPECT_EQ(Read(winpath::Join(target, "p\\q\\r.txt")), "r");
    EXPECT_EQ(Read(winpath::Join(target, "COM10.txt")), "c");
    EXPECT_EQ(Read(winpath::Join(target, "console\\nul_.txt")), "n");
    // The name is resolved before folders are made: the "a" that "a/../x.txt" passes through must
    // not appear.
    EXPECT_FALSE(fs::exists(Native(winpath::Join(target, "a"))));
}

// ---------------------------------------------------------------------------
// Failure on one entry.

struct EntryFailure {
    // The label also becomes part of the target folder's name, so it has to be a legal file name
    // on every platform.
    const char* label;
    // Changes the description of the entry before the archive is built from it. Null where the
    // case works on the finished image instead.
    std::function<void(ZipEntrySpec&)> damage;
    std::function<void(ZipImage&)> patch;  // or null
    // Looked for anywhere in the message, after the "failed to extract" part that names the entry.
    const char* cause;
};

TEST_F(ExtractTest, StopsAtAnEntryThatCannotBeWrittenInFull) {
    // Noise hardly shrinks under deflate, so the compressed stream stays about as long as the
    // content, and dropping its last 1000 bytes cuts it in the midst of the data.
    const std::string payload = testing::NoiseBytes(600000, 3);  // several buffers' worth
    // In the patched row a central record takes 46 bytes and its name. The third record therefore
    // starts 50 + 56 = 106 bytes into the directory, and its offset field, 42 further, lies at
    // 148. The sum holds for archives from MakeZip with exactly these two names in front; renaming
    // or reordering entries means working it out again.
    const EntryFailure cases[] = {
        {"crc", [](ZipEntrySpec& e) { e.crc = 0x12345678; }, nullptr, "crc-32 mismatch"},
        {"size short", [&](ZipEntrySpec& e) { e.size = static_cast<uint32_t>(payload.size() - 1); }, nullptr,
         "size mismatch"},
        {"size long", [&](ZipEntrySpec& e) { e.size = static_cast<uint32_t>(payload.size() + 1); }, nullptr,
         "size mismatch"},
        {"stored size", [&](ZipEntrySpec& e) { e.method = 0; e.compressedSize = 10; }, nullptr, "size mismatch"},
        {"method", [](ZipEntrySpec& e) { e.method = 12; }, nullptr, "unsupported compression method 12"},
        {"encrypted", [](ZipEntrySpec& e) { e.flags = 1; }, nullptr, "unsupported encrypted entry"},
        {"local signature", [](ZipEntrySpec& e) { e.localSignature = 0x04034b51; }, nullptr,
         "damaged local header"},
        {"local method", [](ZipEntrySpec& e) { e.localMethod = 0; }, nullptr, "damaged local header"},
        {"local offset", nullptr,
         // The third record's local header offset; the records before it
         // are "bin/" and "bin/ok.dll".
         [](ZipImage& z) { z.Put32(z.centralOffset + (46 + 4) + (46 + 10) + 42, 0xfffffff0); },
         "damaged local header"},
        {"data past its bounds", [](ZipEntrySpec& e) { e.compressedSize = 0x7fffffff; }, nullptr, "truncated data"},
        {"cut deflate stream", [](ZipEntrySpec& e) { e.dropCompressedTail = 1000; }, nullptr, "truncated data"},
        {"garbage deflate stream", [](ZipEntrySpec& e) { e.storedData = std::string(5000, '\xff'); }, nullptr,
         "invalid compressed data"},
    };
    for (const EntryFailure& c : cases) {
        SCOPED_TRACE(c.label);
        // Built anew for each case, as damage changes it in place.
        ZipEntrySpec bad = ZipFile("bin/bad.exe", payload);
        if (c.damage) c.damage(bad);
        // Order of work: damage has altered the description by now, MakeZip turns it into bytes,
        // and patch may then change those bytes, using the offsets the finished image knows.
        ZipImage zip = MakeZip({ZipFolder("bin/"), ZipFile("bin/ok.dll", "fine"), bad, ZipFile("z.txt", "z")});
        if (c.patch) c.patch(zip);
        const std::string target = Engine(std::string("Lumora ") + c.label);
        Calls calls;
        auto result = Extract(zip.Span(), target, &calls);
        ASSERT_FALSE(result) << "reported success";
        EXPECT_THAT(result.error().Message(), StartsWith("failed to extract bin/bad.exe: "));
        EXPECT_THAT(result.error().Message(), HasSubstr(c.cause));
        // Undone whole: the entries before it, the folders made for them and
        // the target folder itself go.
        EXPECT_FALSE(fs::exists(Native(target))) << "something was left";
        // One call, for "bin/ok.dll" as second of four entries: 2 * 100 / 4 = 50. "bin/" is a
        // folder and makes none, the third entry failed, and "z.txt" behind it must not be
        // reported even if its few bytes were unpacked already.
        EXPECT_THAT(calls, ElementsAre(std::pair(50, 4)));
    }
}

TEST_F(ExtractTest, FailsWhenAFileOrFolderCannotBeCreated) {
    const std::string target = Engine("Lumora");
    // A folder where the file goes, and a file where a folder goes.
    fs::create_directories(Native(winpath::Join(target, "app.exe")));
    testing::WriteFile(Native(winpath::Join(target, "data")), "a file");

    // Here the target folder was there before, so undoing means taking away "a.txt" and nothing
    // that was planted. The rest of the message holds a path and the system's own text, so just
    // its start is compared.
    auto result = Extract(MakeZip({ZipFile("a.txt", "a"), ZipFile("app.exe", "program")}).Span(), target);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().Message(), StartsWith("failed to extract app.exe: failed to create file "));
    EXPECT_TRUE(fs::is_directory(Native(winpath::Join(target, "app.exe")))) << "someone else's folder removed";
    EXPECT_FALSE(fs::exists(Native(winpath::Join(target, "a.txt")))) << "the entry before it stayed";

    // The same target serves again, with the planted file still in it. This time the folder entry
    // itself fails, as entry 0, and the error names "data/" rather than the file below it.
    result = Extract(MakeZip({ZipFolder("data/"), ZipFile("data/x", "x")}).Span(), target);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().Message(), StartsWith("failed to extract data/: failed to create folder "));
    EXPECT_EQ(Read(winpath::Join(target, "data")), "a file");
}

TEST_F(ExtractTest, ReportsTheLowestIndexThatFailed) {
    // Entry 0 fails late (its checksum is known only at its end), entry 1
    // fails at once; the answer is entry 0's all the same.
    ZipEntrySpec late = ZipFile("late.bin", testing::NoiseBytes(4 << 20, 5));
    // A wrong checksum shows after all four megabytes are unpacked, whereas the unknown method of
    // the other entry shows before any data is read.
    late.crc = 1;
    ZipEntrySpec early = ZipFile("early.bin", "x");
    early.method = 99;
    // Which failure comes first in time depends on how the threads are scheduled, so a rule of
    // "first to fail wins" might pass a single round by luck.
    for (int round = 0; round < 3; ++round) {
        auto result = Extract(MakeZip({late, early}).Span(), Engine("Lumora"));
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error().Message(), StartsWith("failed to extract late.bin: "));
    }
}

// ---------------------------------------------------------------------------
// Undone whole, or kept whole.

// An earlier install of two files and a folder, and a file of the user's.
const testing::Tree kEarlier = {
    {"Lumora.exe", "old main"},          {"core", "<folder>"}, {"core/lumoraCore.exe", "old core"},
    {"settings.ini", "the user's"},      {"empty", "<folder>"},
};

// "<folder>" as content marks a folder, the same mark that testing::TreeOf is compared against, so
// a planted tree can be checked later with the very constant it was made from.
void Plant(const fs::path& root, const testing::Tree& tree) {
    for (const auto& [name, content] : tree) {
        if (content == "<folder>")
            fs::create_directories(root / name);
        else
            testing::WriteFile(root / name, content);
    }
}

TEST_F(ExtractTest, AFailureAnywhereLeavesTheFolderAsItWas) {
    ZipEntrySpec badCrc = ZipFile("Lumora.exe", testing::NoiseBytes(300000, 21));
    // Two kinds of failure: this one shows at the end of the entry's data, the method below before
    // any of it. Between them they stop the work at different stages.
    badCrc.crc = 7;
    ZipEntrySpec badMethod = ZipFile("new/tool.exe", "tool");
    badMethod.method = 99;
    const struct {
        const char* what;
        std::vector<ZipEntrySpec> entries;
        const char* failing;
        bool leftoverAside;  // a stale moved-aside name makes putting files in place fail
    } cases[] = {
        {"the first entry", {badCrc, ZipFolder("core/"), ZipFile("core/lumoraCore.exe", "new core")}, "Lumora.exe",
         false},
        {"an entry in the middle",
         {ZipFolder("core/"), ZipFile("core/lumoraCore.exe", "new core"), badMethod, ZipFile("z.txt", "z")},
         "new/tool.exe", false},
        {"the last entry", {ZipFolder("core/"), ZipFile("core/lumoraCore.exe", "new core"), ZipFolder("docs/"), badCrc},
         "Lumora.exe", false},
        {"putting the last file in place",
         {ZipFolder("core/"), ZipFile("core/lumoraCore.exe", "new core"), ZipFile("Lumora.exe", "new main")},
         "Lumora.exe", true},
    };
    for (const auto& c : cases) {
        for (const char* into : {"over an earlier install", "into a new folder", "into a new tree"}) {
            // The labels double as switches: a first letter "o" means an earlier install is
            // planted, and the ending "tree" below selects IntoNewTree. Rewording them changes
            // what is tested.
            const bool inPlace = into[0] == 'o';
            // The stale name gets in the way of moving an existing Lumora.exe aside. A new folder
            // has no such file to move, so the case would not fail there.
            if (c.leftoverAside && !inPlace) continue;
            SCOPED_TRACE(std::string(c.what) + ", " + into);
            // A new folder below parents that do not exist either.
            const std::string target = Engine(inPlace ? "Apps\\Lumora" : "Apps\\New\\Deeper\\Lumora");
            if (inPlace) Plant(Native(target), kEarlier);
            // Planted before the snapshot is taken, so the stale file counts as part of what has
            // to be there afterwards.
            if (c.leftoverAside) testing::WriteFile(Native(target) / ".lumora-old.Lumora.exe", "stale");
            const testing::Tree before = testing::TreeOf(sandbox_.Root());

            const ZipImage zip = MakeZip(c.entries);
            // Unpacking is driven by hand here: Run unpacks and puts files in place, and then
            // either Commit keeps the outcome or Rollback undoes it. ExtractWithProgress, used
            // elsewhere, does the whole sequence in one call.
            Unpacking unpacking(zip.Span(), target);
            if (std::string_view(into).ends_with("tree")) unpacking.IntoNewTree();
            auto result = unpacking.Run();
            ASSERT_FALSE(result) << "reported success";
            EXPECT_THAT(result.error().Message(), StartsWith(std::string("failed to extract ") + c.failing + ": "));
            EXPECT_THAT(unpacking.Rollback(), ::testing::IsEmpty());
            // The whole sandbox is compared, not just the target, so that "Apps", "New" and
            // "Deeper", which were made on the way to a new target, have to be gone as well.
            EXPECT_EQ(testing::TreeOf(sandbox_.Root()), before);
            // Clears the planted install, so the next round starts from nothing and its snapshot
            // holds no remains of this one.
            fs::remove_all(Native(Engine("Apps")));
        }
    }
}

// In a tree made anew for it, each file is made under its own name at once
// (by the time its progress is reported), the last entry of a name wins,
// and no staging name stays.
TEST_F(ExtractTest, IntoANewTreeFilesAreMadeUnderTheirOwnNames) {
    const std::string target = Engine("Lumora.lumora-new");
    const ZipImage zip = MakeZip({ZipFile("dup.bin", testing::NoiseBytes(4 << 20, 7)), ZipFolder("core/"),
                                  ZipFile("core/lumoraCore.exe", "new core"), ZipFile("dup.bin", "second"),
                                  ZipFile("Lumora.exe", "main")});
    // IntoNewTree has to come before Run, as it changes where Run writes.
    Unpacking unpacking(zip.Span(), target);
    unpacking.IntoNewTree();
    std::vector<std::string> seen;
    auto result = unpacking.Run([&](int percent, int) {
        // The file just reported is there under its own name.
        if (percent == 60) seen.push_back(Read(winpath::Join(target, "core\\lumoraCore.exe")));
        if (percent == 100) seen.push_back(Read(winpath::Join(target, "Lumora.exe")));
    });
    ASSERT_TRUE(result) << result.error().Message();
    unpacking.Commit();
    EXPECT_THAT(seen, ElementsAre("new core", "main"));
    EXPECT_EQ(testing::TreeOf(Native(target)),
              (testing::Tree{{"Lumora.exe", "main"},
                             {"core", "<folder>"},
                             {"core/lumoraCore.exe", "new core"},
                             {"dup.bin", "second"}}));
    std::vector<std::string> files;
    for (const UnpackedFile& f : unpacking.Files()) files.push_back(f.Path);
    // A name given twice is listed once, at the place of the entry that won: "dup.bin" stands
    // behind the core file, where the fourth entry puts it, and not in front, where the first one
    // would.
    EXPECT_THAT(files, ElementsAre("core/lumoraCore.exe", "dup.bin", "Lumora.exe"));
}

// Nothing takes its final name until every entry has been checked: however
// far the unpacking has come, the folder shows the earlier install under the
// entries' names.
TEST_F(ExtractTest, TheEarlierFilesStayUntilEveryEntryIsChecked) {
    const std::string target = Engine("Lumora");
    Plant(Native(target), kEarlier);
    const ZipImage zip = MakeZip({ZipFile("Lumora.exe", "new main"), ZipFolder("core/"),
                                  ZipFile("core/lumoraCore.exe", "new core"), ZipFile("added.txt", "added")});
    std::vector<std::string> seen;
    // The callback looks at the folder in the middle of the work, which a check after the return
    // could not do. "core/" is the second of four entries, so there is no call at 50.
    ASSERT_TRUE(ExtractWithProgress(zip.Span(), target, [&](int percent, int) {
        seen.push_back(std::to_string(percent) + ": " + Read(Engine("Lumora\\Lumora.exe")) + ", " +
                       Read(Engine("Lumora\\core\\lumoraCore.exe")) + ", " +
                       (fs::exists(Native(Engine("Lumora\\added.txt"))) ? "added" : "no added"));
    }));
    // Even the call at 100 still sees the old files: the new ones take their names after the last
    // entry is reported and before the function returns. Code in a progress callback can't rely on
    // finding the new files.
    EXPECT_THAT(seen, ElementsAre("25: old main, old core, no added", "75: old main, old core, no added",
                                  "100: old main, old core, no added"));
    EXPECT_EQ(Read(Engine("Lumora\\Lumora.exe")), "new main");
    EXPECT_EQ(Read(Engine("Lumora\\core\\lumoraCore.exe")), "new core");
    EXPECT_EQ(Read(Engine("Lumora\\added.txt")), "added");
}

TEST_F(ExtractTest, CommitKeepsTheNewFilesAndDropsTheReplacedOnes) {
    const std::string target = Engine("Lumora");
    Plant(Native(target), kEarlier);
    const ZipImage zip = MakeZip({ZipFolder("core/"), ZipFile("core/lumoraCore.exe", "new core"),
                                  ZipFolder("docs/sub/"), ZipFile("Lumora.exe", "new main"),
                                  ZipFile("lib/a.dll", "a")});
    Unpacking unpacking(zip.Span(), target);
    ASSERT_TRUE(unpacking.Run());
    std::vector<std::string> files;
    for (const UnpackedFile& f : unpacking.Files()) files.push_back(f.Path + " " + std::to_string(f.Size));
    // Files() follows the directory order and leaves folders out. The sizes are those of the
    // unpacked content: "new core" and "new main" have 8 bytes each.
    EXPECT_THAT(files, ElementsAre("core/lumoraCore.exe 8", "Lumora.exe 8", "lib/a.dll 1"));
    EXPECT_EQ(unpacking.Files()[2].Crc32, 0xe8b7be43u);  // CRC-32 of "a"
    // Made now, parents first; "core" and the target were there already.
    EXPECT_THAT(unpacking.CreatedFolders(), ElementsAre("docs", "docs/sub", "lib"));
    unpacking.Commit();
    // Starts from the earlier install, so "settings.ini" and "empty" must have survived. As the
    // whole tree is compared, a staging or moved-aside file that stayed behind would show too.
    testing::Tree want = kEarlier;
    want["core/lumoraCore.exe"] = "new core";
    want["Lumora.exe"] = "new main";
    want["docs"] = want["docs/sub"] = want["lib"] = "<folder>";
    want["lib/a.dll"] = "a";
    EXPECT_EQ(testing::TreeOf(Native(target)), want);

    Unpacking fresh(zip.Span(), Engine("Other\\Lumora"));
    ASSERT_TRUE(fresh.Run());
    // "." stands for the target folder itself, listed because it is new this time. Its parent
    // "Other" was made as well, but the list goes no higher than the target.
    EXPECT_THAT(fresh.CreatedFolders(), ElementsAre(".", "core", "docs", "docs/sub", "lib"));
    fresh.Commit();
}

// Nothing is written, moved or deleted through a link at or below the target
// folder; links above it are not judged.
TEST_F(ExtractTest, NeverThroughALink) {
    if (!testing::ScopedLinks::Supported()) GTEST_SKIP() << "no way to make links here";
    const struct {
        const char* what;
        const char* link;    // below the sandbox
        const char* target;  // what it points to, below the sandbox
        const char* folder;  // the target folder, below the sandbox
        // False in just one row: the user may well keep a parent folder behind a link, so that
        // extraction has to succeed.
        bool refused;
    } cases[] = {
        {"a link to a file at a file's place", "Lumora\\Lumora.exe", "outside\\keep.txt", "Lumora", true},
        {"a link to a folder at a folder's place", "Lumora\\core", "outside", "Lumora", true},
        {"a link to a folder above a file's place", "Lumora\\lib", "outside", "Lumora", true},
        {"the target folder itself a link", "Lumora", "outside", "Lumora", true},
        {"a link above the target folder", "Apps", "elsewhere", "Apps\\Lumora", false},
    };
    const ZipImage zip = MakeZip({ZipFolder("core/"), ZipFile("core/lumoraCore.exe", "new core"),
                                  ZipFile("Lumora.exe", "new main"), ZipFile("lib/a.dll", "a")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = Engine(c.folder);
        {
            // The inner block ends the life of the links before the folders are cleared below, so
            // each case starts without those of the case before.
            testing::ScopedLinks links;
            testing::WriteFile(Native(Engine("outside\\keep.txt")), "keep");
            fs::create_directories(Native(Engine("elsewhere")));
            const fs::path linkPath = Native(Engine(c.link));
            // Makes the folder that holds the link but not the link's own name, which must still
            // be free for Make.
            fs::create_directories(linkPath.parent_path());
            ASSERT_TRUE(links.Make(Native(Engine(c.target)), linkPath));
            const testing::Tree before = testing::TreeOf(sandbox_.Root());

            auto result = ExtractWithProgress(zip.Span(), target);
            // error() is asked for only when there is one; the conditional keeps a success from
            // reaching it.
            EXPECT_EQ(result.has_value(), !c.refused) << (result ? "" : result.error().Message());
            if (c.refused) {
                EXPECT_EQ(testing::TreeOf(sandbox_.Root()), before);
                // The place the link leads to is also checked on its own, by its real path, so
                // that nothing can have been written or deleted there through the link.
                EXPECT_EQ(testing::TreeOf(Native(Engine("outside"))), (testing::Tree{{"keep.txt", "keep"}}));
            } else {
                EXPECT_EQ(Read(winpath::Join(target, "Lumora.exe")), "new main");
            }
        }
        std::error_code ignored;
        // The overload with an error_code does not throw, so a folder that can't be removed does
        // not end the test with an exception.
        for (const char* made : {"Lumora", "Apps", "outside", "elsewhere"}) fs::remove_all(Native(Engine(made)), ignored);
    }
}

#ifndef _WIN32
// On Linux /proc/self/task has one entry for each thread of the process, so counting the entries
// counts the threads alive now.
size_t ThreadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST_F(ExtractTest, NoWorkerOutlivesTheCall) {
    // Entry 0 fails at once while a large entry is being written.
    ZipEntrySpec bad = ZipFile("bad.bin", "x");
    bad.method = 99;
    const std::string big = testing::NoiseBytes(8 << 20, 9);
    const size_t before = ThreadCount();
    auto result = Extract(MakeZip({bad, ZipFile("big.bin", big)}).Span(), Engine("Lumora"));
    ASSERT_FALSE(result);
    // Compared with the count from before, not with 1, as the process may hold other threads that
    // are none of the extractor's. A worker still writing the large entry when the call returns
    // would raise it.
    EXPECT_EQ(ThreadCount(), before);
    const fs::path bigPath = Native(Engine("Lumora\\big.bin"));
    if (fs::exists(bigPath)) {
        EXPECT_TRUE(testing::ReadFile(bigPath) == big) << "partly written file left";
    }
}

// A write that fails part way (here the process's file size limit; a full
// disk fails the same way) fails the entry and leaves no file behind, not
// even the staging one.
TEST_F(ExtractTest, AFailedWriteFailsTheEntryAndLeavesNoFile) {
    const std::string target = Engine("Lumora");
    // An earlier file under the same name, so the test shows both that no staging file stays and
    // that the failure does not cost the user the old content.
    testing::WriteFile(Native(winpath::Join(target, "big.bin")), "earlier");
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Passing the limit raises SIGXFSZ, which ends the process by default. Once ignored, the write
    // returns EFBIG instead, and that is the "File too large" looked for below.
    const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Lies below the 600000 bytes of the entry, so some writes succeed before one fails. The hard
    // limit stays as it is, since an unprivileged process could not raise it again afterwards.
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = Extract(MakeZip({ZipFile("big.bin", testing::NoiseBytes(600000, 11))}).Span(), target);
    // Limit and signal are put back before the first assertion: ASSERT_FALSE may leave the
    // function, and the rest of the test run must not inherit a file size limit.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSignal);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().Message(), StartsWith("failed to extract big.bin: failed to write file "));
    EXPECT_THAT(result.error().Message(), HasSubstr("File too large"));
    EXPECT_EQ(testing::TreeOf(Native(target)), (testing::Tree{{"big.bin", "earlier"}}));
    EXPECT_EQ(Read(winpath::Join(target, "big.bin")), "earlier");
}

TEST_F(ExtractTest, NewFoldersAndFilesGetTheirPermissionBits) {
    // The umask belongs to the whole process and would clear bits from the modes asked for. At 0
    // the files show exactly what the extractor requests. It is restored right after the call,
    // ahead of any assertion that could return.
    const mode_t old = umask(0);
    auto result = Extract(MakeZip({ZipFolder("f/"), ZipFile("f/x", "x"), ZipFile("g/y", "y")}).Span(),
                          Engine("Lumora"));
    umask(old);
    ASSERT_TRUE(result);
    // The mask drops the file type bits from st_mode and leaves the permissions. The check in here
    // has to be an EXPECT, because ASSERT can't return from a function with a value.
    auto mode = [&](const char* name) {
        struct stat st {};
        EXPECT_EQ(0, stat(Native(Engine(name)).c_str(), &st)) << name;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode("Lumora"), 0755u);
    EXPECT_EQ(mode("Lumora\\f"), 0755u);
    // "g" has no entry of its own and is made for "g/y"; it gets the same mode as the folder that
    // is named.
    EXPECT_EQ(mode("Lumora\\g"), 0755u);
    EXPECT_EQ(mode("Lumora\\f\\x"), 0666u);
    EXPECT_EQ(mode("Lumora\\g\\y"), 0666u);
}
#endif

// ---------------------------------------------------------------------------
// Archives that cannot be opened.

TEST_F(ExtractTest, RefusesArchivesThatCannotBeOpened) {
    const ZipImage good = MakeZip({ZipFolder("core/"), ZipFile("core/a.exe", "aaaa"), ZipFile("b.exe", "bb")});
    struct Case {
        const char* label;
        std::function<std::string()> make;
        const char* message;
    };
    // The inner lambda copies what it uses: it is called long after patched has returned, when the
    // parameter patch no longer exists. Every call also starts from an intact copy of the good
    // archive, so the cases can't affect each other.
    auto patched = [&](std::function<void(ZipImage&)> patch) {
        return [=] {
            ZipImage z = good;
            patch(z);
            return z.bytes;
        };
    };
    // "not a zip archive" is for bytes without a usable end record, such as 21 bytes where the
    // record needs 22. Once one is found, a directory that does not fit it is "damaged": 60000
    // records would need at least 60000 * 46 bytes, and 4 is one more than the three present. The
    // record signature patched is the second one, behind 46 bytes and the five letters of "core/".
    const Case cases[] = {
        {"empty", [] { return std::string(); }, "not a zip archive"},
        {"short", [] { return std::string(21, '\0'); }, "not a zip archive"},
        {"noise", [] { return testing::NoiseBytes(70000, 4); }, "not a zip archive"},
        {"cut end record", [&] { return good.bytes.substr(0, good.bytes.size() - 1); }, "not a zip archive"},
        {"comment past the end", patched([](ZipImage& z) { z.Put16(z.endOffset + 20, 1); }), "not a zip archive"},
        {"directory offset", patched([](ZipImage& z) { z.Put32(z.endOffset + 16, 0xffffff00); }),
         "damaged zip archive"},
        {"directory size", patched([](ZipImage& z) { z.Put32(z.endOffset + 12, 0x7fffffff); }),
         "damaged zip archive"},
        {"count", patched([](ZipImage& z) {
             z.Put16(z.endOffset + 8, 60000);
             z.Put16(z.endOffset + 10, 60000);
         }),
         "damaged zip archive"},
        {"count within the size", patched([](ZipImage& z) {
             z.Put16(z.endOffset + 8, 4);
             z.Put16(z.endOffset + 10, 4);
         }),
         "damaged zip archive"},
        {"record signature", patched([](ZipImage& z) { z.Put32(z.centralOffset + 46 + 5, 0x02014b51); }),
         "damaged zip archive"},
        {"name length", patched([](ZipImage& z) { z.Put16(z.centralOffset + 28, 0xffff); }),
         "damaged zip archive"},
        {"several disks", patched([](ZipImage& z) { z.Put16(z.endOffset + 4, 1); }), "unsupported zip archive"},
        {"zip64", [&] {
             ZipImage z = good;
             // The counts are patched before the locator goes in: the insertion moves the end
             // record 20 bytes back, and endOffset would then point at the locator.
             z.Put16(z.endOffset + 8, 0xffff);
             z.Put16(z.endOffset + 10, 0xffff);
             std::string locator("PK\x06\x07", 4);
             locator.resize(20, '\0');
             z.bytes.insert(z.endOffset, locator);
             return z.bytes;
         },
         "unsupported zip archive: zip64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Has to outlive block, which merely points into it and is read twice, by Extract and by
        // ArchiveEntryNames.
        const std::string bytes = c.make();
        const std::span<const std::byte> block(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
        const auto before = Listing();
        auto result = Extract(block, Engine("Lumora"));
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error().Message(), StartsWith(c.message));
        // The reader's error, unchanged.
        auto names = ArchiveEntryNames(block);
        ASSERT_FALSE(names);
        EXPECT_EQ(result.error().Message(), names.error().Message());
        EXPECT_EQ(Listing(), before) << "something was written";
    }
}

// ---------------------------------------------------------------------------
// Entries in pieces: one deflate stream whose pieces inflate on their own.

constexpr uint32_t kPiece = zip::kMinPieceSize;

// Content that deflates well, with matches reaching far back, so that a
// piece that referred to an earlier one would show.
std::string ProgramBytes(size_t size, uint32_t seed) {
    std::string out;
    out.reserve(size + 64);
    const std::string noise = testing::NoiseBytes(4096, seed);
    // The numbers repeat after 977 rounds, which with the noise mixed in is about 30 KB of text.
    // That is within deflate's window of 32 KB, so a compressor left to itself would refer back
    // across a piece boundary.
    for (size_t i = 0; out.size() < size; ++i) {
        out += "call " + std::to_string(i % 977) + " of the program; ";
        // The offset stays below 3000 and 300 bytes follow it, so the slice always fits the 4096
        // bytes of noise.
        if (i % 50 == 0) out += noise.substr(i % 3000, 300);
    }
    out.resize(size);
    return out;
}

uint32_t Get32(const ZipImage& z, size_t at) {
    uint32_t v = 0;
    // Reads the lowest byte first in the file, as zip stores numbers: the loop goes from byte 3
    // down to 0, so 50 4b 01 02 gives 0x02014b50. The cast keeps bytes above 0x7f from being
    // extended with their sign.
    for (size_t b = 4; b-- > 0;) v = v << 8 | static_cast<unsigned char>(z.bytes[at + b]);
    return v;
}

// Where the piece field of the entry `name` starts in the central directory
// (at its header ID).
size_t PieceField(const ZipImage& z, std::string_view name) {
    auto u16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(z.bytes[at]) |
                                   static_cast<unsigned char>(z.bytes[at + 1]) << 8);
    };
    // Walks the central records. Each has 46 fixed bytes, then name, extra fields and comment,
    // whose lengths stand at 28, 30 and 32.
    for (size_t pos = z.centralOffset; pos < z.endOffset;) {
        const size_t nameLength = u16(pos + 28), extraLength = u16(pos + 30);
        if (z.bytes.compare(pos + 46, nameLength, name) == 0) {
            // An extra field is a two-byte ID, a two-byte length and that many bytes, so the next
            // one starts 4 + length further on.
            for (size_t at = pos + 46 + nameLength; at < pos + 46 + nameLength + extraLength; at += 4 + u16(at + 2))
                if (u16(at) == zip::kPieceFieldId) return at;
        }
        pos += 46 + nameLength + extraLength + u16(pos + 32);
    }
    ADD_FAILURE() << "no piece field for " << name;
    return 0;
}

// Patches `z` and returns its entries as the reader sees them (none when
// it refuses the archive).
std::vector<zip::Entry> Patched(ZipImage& z, const std::function<void(ZipImage&)>& patch) {
    // The caller's image is changed, not a copy, so a test can look at the entries returned and
    // then extract the very same bytes.
    patch(z);
    auto archive = zip::Archive::Open(z.Span());
    if (!archive) {
        ADD_FAILURE() << archive.error().Message();
        return {};
    }
    return archive->Entries();
}

std::string ReadAll(zip::EntryReader& reader) {
    std::string out;
    std::string buffer(100000, '\0');
    for (;;) {
        // Zero bytes mean the end of the data. An error is recorded as a test failure and what was
        // read so far is returned, as a function with a return value can't use ASSERT.
        auto n = reader.Read(std::as_writable_bytes(std::span(buffer)));
        if (!n) {
            ADD_FAILURE() << n.error().Message();
            return out;
        }
        if (*n == 0) return out;
        out.append(buffer, 0, *n);
    }
}

TEST(ZipReader, PiecesInflateOnTheirOwnAndTogetherAsOneStream) {
    const struct {
        const char* label;
        size_t size;
        size_t pieces;  // 0: read whole
    } cases[] = {
        {"one piece", kPiece, 0},
        {"the smallest pieced size", kPiece + 1, 2},
        {"an exact multiple", 3 * size_t{kPiece}, 3},
        {"one byte over", 3 * size_t{kPiece} + 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Content is cut every kPiece bytes and the last piece takes the rest: kPiece + 1 makes
        // two pieces, the second of one byte, and 3 * kPiece makes three with no empty fourth.
        // Content that fits in one piece is not marked as pieced at all, hence the 0.
        const std::string content = ProgramBytes(c.size, 7);
        const ZipImage z = testing::MakePayloadZip({{"core/", ""}, {"core/a.exe", content}}, kPiece);
        auto archive = zip::Archive::Open(z.Span());
        ASSERT_TRUE(archive) << archive.error().Message();
        const zip::Entry& e = archive->Entries()[1];
        // An ASSERT, because the loop below opens pieces by index up to the expected number.
        ASSERT_EQ(e.pieceEnds.size(), c.pieces);
        EXPECT_EQ(e.pieceSize, c.pieces ? kPiece : 0u);

        // Any reader of the one stream.
        auto whole = zip::EntryReader::Open(*archive, e);
        ASSERT_TRUE(whole) << whole.error().Message();
        EXPECT_TRUE(ReadAll(*whole) == content) << "the whole stream differs";

        std::vector<uint32_t> crcs;
        for (size_t p = 0; p < c.pieces; ++p) {
            auto piece = zip::EntryReader::OpenPiece(*archive, e, p);
            ASSERT_TRUE(piece) << piece.error().Message();
            // substr stops at the end of the content, so the last piece is compared with whatever
            // remains, a single byte in the "one byte over" case.
            EXPECT_TRUE(ReadAll(*piece) == content.substr(p * kPiece, kPiece)) << "piece " << p << " differs";
            // Taken after ReadAll has drained the piece, when the checksum covers all of its
            // bytes.
            crcs.push_back(piece->Crc());
        }
        if (c.pieces) {
            EXPECT_TRUE(zip::CheckPieces(e, crcs));
            // One flipped bit in the last piece's checksum has to be enough for the combined check
            // to fail.
            crcs.back() ^= 1;
            EXPECT_FALSE(zip::CheckPieces(e, crcs));
        }
    }
}

TEST_F(ExtractTest, PiecedEntriesLandByteForByteEveryWay) {
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"core/", ""},
        {"core/small.dll", ProgramBytes(5000, 1)},
        {"core/smallest.exe", ProgramBytes(kPiece + 1, 2)},
        {"exact.exe", ProgramBytes(4 * size_t{kPiece}, 3)},
        {"over.exe", ProgramBytes(5 * size_t{kPiece} + 1, 4)},
        {"noise.bin", testing::NoiseBytes(3 * size_t{kPiece} + 77, 5)},
    };
    const ZipImage z = testing::MakePayloadZip(entries, kPiece);
    const struct {
        const char* label;
        bool newTree;
        bool flush;
    } ways[] = {{"staged", false, true}, {"new tree", true, true}, {"not flushed", false, false}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.label);
        const std::string target = Engine(std::string("Lumora ") + way.label);
        Unpacking unpacking(z.Span(), target);
        if (way.newTree) {
            fs::create_directories(Native(target));
            unpacking.IntoNewTree();
        }
        // Like IntoNewTree, set before Run. The content, progress and file list expected below are
        // the same either way.
        unpacking.FlushToDisk(way.flush);
        Calls calls;
        auto result = unpacking.Run([&](int percent, int total) { calls.emplace_back(percent, total); });
        ASSERT_TRUE(result) << result.error().Message();
        unpacking.Commit();
        // One call for each file, however many pieces it was split into. "core/" is the first of
        // six entries, so the first call is 2 * 100 / 6 = 33.
        EXPECT_THAT(calls, ElementsAre(std::pair(33, 6), std::pair(50, 6), std::pair(66, 6), std::pair(83, 6),
                                       std::pair(100, 6)));
        auto archive = zip::Archive::Open(z.Span());
        ASSERT_TRUE(archive);
        // Files() leaves out the folder at index 0, which is why entry i is compared with file i -
        // 1 below.
        ASSERT_EQ(unpacking.Files().size(), entries.size() - 1);
        for (size_t i = 1; i < entries.size(); ++i) {
            EXPECT_TRUE(Read(winpath::Join(target, entries[i].first)) == entries[i].second) << entries[i].first;
            EXPECT_EQ(unpacking.Files()[i - 1].Path, entries[i].first);
            EXPECT_EQ(unpacking.Files()[i - 1].Size, entries[i].second.size());
            EXPECT_EQ(unpacking.Files()[i - 1].Crc32, archive->Entries()[i].crc32);
        }
        const auto there = fs::recursive_directory_iterator(Native(target));
        // The folder "core" and five files. The count goes over everything found, whatever a
        // leftover might be called.
        EXPECT_EQ(std::distance(fs::begin(there), fs::end(there)), 6) << "a staging file stayed";
    }
}

TEST_F(ExtractTest, APieceFieldThatDoesNotFitIsReadWhole) {
    // Four full pieces and one of 10 bytes, so the field carries five lengths and its data is 4 +
    // 5 * 4 = 24 bytes long. The rows set other lengths or a piece size that disagrees: with
    // kPiece * 2 the content would have three pieces, with kPiece * 4 + 20 just one.
    const std::string content = ProgramBytes(4 * size_t{kPiece} + 10, 9);
    const ZipImage good = testing::MakePayloadZip({{"big.exe", content}, {"z.txt", "z"}}, kPiece);
    const size_t field = PieceField(good, "big.exe");
    // The field: ID, length, piece size, then the lengths from field + 8.
    const struct {
        const char* label;
        std::function<void(ZipImage&)> patch;
    } cases[] = {
        {"lengths that do not sum", [&](ZipImage& z) { z.Put32(field + 8, Get32(z, field + 8) + 1); }},
        {"too few lengths", [&](ZipImage& z) { z.Put32(field + 4, kPiece * 2); }},
        {"too many lengths", [&](ZipImage& z) { z.Put32(field + 4, kPiece * 4 + 20); }},
        {"a piece size too small", [&](ZipImage& z) { z.Put32(field + 4, 4096); }},
        {"an absurd piece size", [&](ZipImage& z) { z.Put32(field + 4, 0xffffffff); }},
        {"a field cut short", [&](ZipImage& z) { z.Put16(field + 2, 4 + 4 * 4); }},
        {"a field past the record", [&](ZipImage& z) { z.Put16(field + 2, 4 + 4 * 5 + 4); }},
        {"a length of zero", [&](ZipImage& z) {
             // Adds the first length to the second before the first is cleared; the other way
             // round it would be lost. The sum stays right, so the zero alone gives the field
             // away.
             z.Put32(field + 12, Get32(z, field + 8) + Get32(z, field + 12));
             z.Put32(field + 8, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ZipImage z = good;
        const std::vector<zip::Entry> read = Patched(z, c.patch);
        ASSERT_EQ(read.size(), 2u);
        // The archive still opens and the entry merely loses its pieces: the field is an aid to
        // speed, and the data is one ordinary stream that can be read without it.
        EXPECT_TRUE(read[0].pieceEnds.empty());
        EXPECT_EQ(read[0].pieceSize, 0u);
        const std::string target = Engine(std::string("Lumora ") + c.label);
        auto result = Extract(z.Span(), target);
        ASSERT_TRUE(result) << result.error().Message();
        EXPECT_TRUE(Read(winpath::Join(target, "big.exe")) == content);
    }
}

TEST_F(ExtractTest, ADamagedPieceFailsTheEntryAndLeavesNothing) {
    const std::string content = ProgramBytes(4 * size_t{kPiece} + 10, 11);
    const ZipImage good =
        testing::MakePayloadZip({{"bin/", ""}, {"bin/a.dll", "a"}, {"bin/big.exe", content}, {"z.txt", "z"}}, kPiece);
    const size_t field = PieceField(good, "bin/big.exe");
    auto length = [&](const ZipImage& z, int piece) { return Get32(z, field + 8 + 4 * piece); };
    // Moves the start of piece `piece` by `by` bytes, the lengths still summing.
    auto move = [&](int piece, int by) {
        // Shifts bytes between two neighbouring lengths: with piece 2 and by -3, piece 1 gets
        // three bytes shorter and piece 2 three longer, so piece 2 starts three bytes early. The
        // returned lambda refers to length, which therefore has to live as long as the cases.
        return [=, &length](ZipImage& z) {
            z.Put32(field + 8 + 4 * (piece - 1), length(z, piece - 1) + by);
            z.Put32(field + 8 + 4 * piece, length(z, piece) - by);
        };
    };
    // bin/big.exe's data follows the local headers of bin/ and bin/a.dll.
    auto dataStart = [&](const ZipImage& z) {
        size_t at = 0;
        for (int i = 0; i < 3; ++i) {
            const size_t name = static_cast<unsigned char>(z.bytes[at + 26]);
            // A local header has 30 fixed bytes, then name and extra field, with their lengths at
            // 26 and 28 and the compressed size at 18. Get32 reads two bytes too many for the
            // extra length, so the upper half is masked off.
            const size_t next = at + 30 + name + (Get32(z, at + 28) & 0xffff);
            if (i == 2) return next;
            at = next + Get32(z, at + 18);
        }
        return at;
    };
    const struct {
        const char* label;
        std::function<void(ZipImage&)> patch;
        const char* cause;
    } cases[] = {
        {"bytes of a piece changed", [&](ZipImage& z) {
             // The middle of the second piece: past the whole first piece and half of the second.
             // That leaves every length and header intact and damages compressed data alone.
             const size_t at = dataStart(z) + length(z, 0) + length(z, 1) / 2;
             for (size_t i = at; i < at + 8; ++i) z.bytes[i] = static_cast<char>(~z.bytes[i]);
         }, ""},
        {"a piece started early", move(2, -3), ""},
        {"a piece started late", move(2, 3), ""},
        {"a piece started inside the one before", move(1, -static_cast<int>(length(good, 0) / 2)), ""},
        {"the entry's crc", [&](ZipImage& z) {
             // The third central record, after "bin/" and "bin/a.dll" with their extra fields.
             z.Put32(z.centralOffset + (46 + 4 + 36) + (46 + 9 + 36) + 16, 0x12345678);
         }, "crc-32 mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ZipImage z = good;
        const std::vector<zip::Entry> read = Patched(z, c.patch);
        ASSERT_EQ(read.size(), 4u);
        // The damage must leave the field acceptable; otherwise the entry would be read whole and
        // the pieces would not be tested.
        ASSERT_EQ(read[2].pieceEnds.size(), 5u) << "not read in pieces";
        const std::string target = Engine(std::string("Lumora ") + c.label);
        fs::create_directories(Native(winpath::Join(target, "bin")));
        // With the folder and an old file in place, undoing has to keep them, where a new target
        // would simply vanish.
        testing::WriteFile(Native(winpath::Join(target, "bin/big.exe")), "the old one");
        const auto before = Listing();
        Calls calls;
        auto result = Extract(z.Span(), target, &calls);
        ASSERT_FALSE(result) << "reported success";
        EXPECT_THAT(result.error().Message(), StartsWith("failed to extract bin/big.exe: "));
        EXPECT_THAT(result.error().Message(), HasSubstr(c.cause));
        EXPECT_EQ(result.error().Condition(), ErrorCondition::Damaged) << result.error().Message();
        EXPECT_EQ(Listing(), before) << "something was left";
        // Listing holds sizes alone, so the old file's content is read as well.
        EXPECT_EQ(Read(winpath::Join(target, "bin/big.exe")), "the old one");
        EXPECT_THAT(calls, ElementsAre(std::pair(50, 4)));
    }
}

TEST_F(ExtractTest, APiecedEntryAfterOneThatFailsLeavesNothing) {
    const ZipImage good = testing::MakePayloadZip(
        {{"bin/", ""}, {"bin/bad.dll", ProgramBytes(3000, 1)}, {"bin/big.exe", ProgramBytes(6 * size_t{kPiece}, 2)}},
        kPiece);
    ZipImage z = good;
    // bin/bad.dll's CRC-32 in its central record, after that of "bin/".
    const std::vector<zip::Entry> read =
        Patched(z, [](ZipImage& image) { image.Put32(image.centralOffset + (46 + 4 + 36) + 16, 0x12345678); });
    ASSERT_EQ(read.size(), 3u);
    ASSERT_EQ(read[2].pieceEnds.size(), 6u);
    const std::string target = Engine("Lumora");
    auto result = Extract(z.Span(), target);
    ASSERT_FALSE(result) << "reported success";
    // The small entry's own error is the answer, whatever had become of the six pieces of the
    // large entry behind it.
    EXPECT_EQ(result.error().Message(), "failed to extract bin/bad.dll: crc-32 mismatch");
    EXPECT_FALSE(fs::exists(Native(target))) << "something was left";
}

#ifndef _WIN32
TEST_F(ExtractTest, OtherReadersReadAPiecedArchive) {
    const std::string content = ProgramBytes(3 * size_t{kPiece} + 5, 13);
    const ZipImage z = testing::MakePayloadZip({{"core/", ""}, {"core/big.exe", content}}, kPiece);
    const fs::path zip = sandbox_.Root() / "pieced.zip";
    testing::WriteFile(zip, z.bytes);
    const fs::path out = sandbox_.Root() / "out";
    fs::create_directories(out);
    // Both tools have to be on the path. The first only tests the archive, so its failure lets the
    // test go on; the second makes the file that is compared below and has to succeed.
    EXPECT_EQ(0, std::system(("unzip -tq '" + zip.string() + "' >/dev/null").c_str()));
    ASSERT_EQ(0, std::system(("bsdtar -xf '" + zip.string() + "' -C '" + out.string() + "'").c_str()));
    EXPECT_TRUE(testing::ReadFile(out / "core/big.exe") == content);
}
#endif

TEST(ZipReader, FindsTheEndRecordBehindAComment) {
    // The comment starts with the end record's signature and, at 44 bytes, is long enough to be
    // taken for a whole record of 22. Where the comment length would stand are the letters "lo",
    // which read as 28524, far more than the 22 bytes left. The search has to pass over it and
    // reach the real record in front.
    const ZipImage zip = MakeZip({ZipFile("a.txt", "a")}, "PK\x05\x06 a comment that looks like an end record");
    auto archive = zip::Archive::Open(zip.Span());
    ASSERT_TRUE(archive) << archive.error().Message();
    ASSERT_EQ(archive->Entries().size(), 1u);
    EXPECT_EQ(archive->Entries()[0].name, "a.txt");
}

}  // namespace
}  // namespace lumora
