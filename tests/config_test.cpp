// The settings file: its exact form, the reading rules, and what the two
// language operations do when the file or its folder is missing, unreadable
// or damaged, and that a crash leaves the old settings or the new.
#include "installer/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/winpath.h"
#include "installer/logger.h"
#include "platform/env.h"
#include "tests/support/scoped_cwd.h"
#include "tests/support/testing.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::ScopedSandbox;
using testing::ScopedWorkingDir;
using testing::WriteFile;

// The three prefixes show which step failed. Tests match kReadError and kWriteError at the start
// of a returned message, but look for kParseError in the log, since text that cannot be parsed
// does not make the call fail.
constexpr std::string_view kReadError = "failed to read config file: ";
constexpr std::string_view kParseError = "failed to parse config file ";
constexpr std::string_view kWriteError = "failed to write config file: ";

// A user whose local application-data folder has a Chinese name.
class SettingsFile : public ::testing::Test {
protected:
    // Kept as a backslash path, the form GetConfigPath returns and the environment variable holds.
    // Folder() and File() pass it through NativePath before std::filesystem touches it.
    std::string LocalAppData() const { return winpath::Join(sandbox_.EngineRoot(), "Users\\张伟\\AppData\\Local"); }
    fs::path Folder() const { return platform::NativePath(winpath::Join(LocalAppData(), "Lumora")); }
    fs::path File() const { return Folder() / "config.json"; }

    // Declaration order matters: the initializer of env_ calls LocalAppData(), which reads
    // sandbox_, so sandbox_ must be built first. Destruction runs in reverse, so env_ goes while
    // sandbox_ still exists.
    ScopedSandbox sandbox_;
    ScopedEnv env_{"LOCALAPPDATA", LocalAppData().c_str()};
};

TEST_F(SettingsFile, PathIsUnderLocalAppDataAndEveryCallMakesTheFolder) {
    EXPECT_EQ(GetConfigPath(), winpath::Join(LocalAppData(), "Lumora\\config.json"));
    EXPECT_TRUE(fs::is_directory(Folder()));

    // GetConfigPath has just made the folder. Removing it again before each of the next two calls
    // shows that ReadLanguage and SaveConfig make it themselves and do not rely on an earlier
    // call.
    fs::remove_all(Folder());
    auto language = ReadLanguage();
    ASSERT_TRUE(language) << language.error().Message();
    EXPECT_EQ(*language, "zh") << "no file: the default";
    EXPECT_TRUE(fs::is_directory(Folder()));
    EXPECT_FALSE(fs::exists(File())) << "reading writes nothing";

    fs::remove_all(Folder());
    ASSERT_TRUE(SaveConfig({"en"}));
    EXPECT_EQ(ReadFile(File()), "{\n  \"language\": \"en\"\n}");
}

TEST_F(SettingsFile, WritesTheExactFormAndReadsItBack) {
    struct Case {
        std::string language;
        std::string valueText;  // as it stands in the file
    };
    const Case cases[] = {
        {"zh", "\"zh\""},
        {"en", "\"en\""},
        {"fr", "\"fr\""},
        {"", "\"\""},
        {"<b>&amp;", "\"\\u003cb\\u003e\\u0026amp;\""},
        {"繁體中文", "\"繁體中文\""},
        {"q\"b\\s/\n\r\t\x01\x7f", "\"q\\\"b\\\\s/\\n\\r\\t\\u0001\x7f\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        auto written = WriteLanguage(c.language);
        ASSERT_TRUE(written) << written.error().Message();
        // The raw file is compared before ReadLanguage is tried, so a writer and a reader that
        // share the same mistake cannot pass by agreeing with each other.
        EXPECT_EQ(ReadFile(File()), "{\n  \"language\": " + c.valueText + "\n}");
        auto read = ReadLanguage();
        ASSERT_TRUE(read) << read.error().Message();
        EXPECT_EQ(*read, c.language);
    }
    ASSERT_TRUE(WriteLanguage("zh"));
    // Counted in bytes with no newline at the end: 2 for the brace and line break, 18 for the
    // indented key and "zh" with its quotes, 2 for the line break and closing brace.
    EXPECT_EQ(ReadFile(File()).size(), 22u);
}

TEST_F(SettingsFile, ReadingRules) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> language;  // nothing: unparsable
    };
    // An empty expected language means the text parsed but gave no language; nullopt means it
    // counts as damaged. Keys match in any case and the last match wins, even over an earlier
    // exact spelling. A later null changes nothing, so "en" followed by null stays "en", while a
    // number spoils the file even when a good value follows it.
    const Case cases[] = {
        {"the written form", "{\n  \"language\": \"tw\"\n}", "tw"},
        {"white space around", " \r\n\t{\"language\":\"en\"}\n\n ", "en"},
        {"empty object", "{}", ""},
        {"null at the top", "null", ""},
        {"null value", "{\"language\": null}", ""},
        {"missing key is empty, not the default", "{\"languages\": \"en\", \"lang\": \"tw\"}", ""},
        {"key in another case", "{\"Language\": \"tw\"}", "tw"},
        {"key in capitals", "{\"LANGUAGE\": \"en\"}", "en"},
        {"last matching key wins", "{\"language\": \"en\", \"Language\": \"tw\"}", "tw"},
        {"last matching key wins, exact last", "{\"LANGUAGE\": \"tw\", \"language\": \"en\"}", "en"},
        {"a later null leaves an earlier value", "{\"language\": \"en\", \"LANGUAGE\": null}", "en"},
        {"other keys and nested language keys ignored",
         "{\"x\": {\"language\": 5}, \"language\": \"en\", \"y\": [1, {\"language\": []}], \"z\": true}", "en"},
        {"escapes decoded", "{\"language\": \"\\u003c\\u4e2d\\n\"}", "<中\n"},
        {"empty text", "", std::nullopt},
        {"white space only", " \n", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{\"language\": \"en\"}", std::nullopt},
        {"text after the object", "{\"language\": \"en\"}x", std::nullopt},
        {"a second value", "{\"language\": \"en\"}{}", std::nullopt},
        {"not JSON", "language=en", std::nullopt},
        {"cut short", "{\"language\": \"en\"", std::nullopt},
        {"trailing comma", "{\"language\": \"en\",}", std::nullopt},
        {"comment", "{\"language\": \"en\"} // en", std::nullopt},
        {"array at the top", "[\"en\"]", std::nullopt},
        {"string at the top", "\"en\"", std::nullopt},
        {"number at the top", "1", std::nullopt},
        {"boolean at the top", "true", std::nullopt},
        {"number value", "{\"language\": 1}", std::nullopt},
        {"boolean value", "{\"Language\": false}", std::nullopt},
        {"object value", "{\"language\": {}}", std::nullopt},
        {"array value", "{\"language\": [\"en\"]}", std::nullopt},
        {"wrong type before a good value", "{\"language\": 1, \"language\": \"en\"}", std::nullopt},
        {"syntax error after a wrong type", "[1, }", std::nullopt},
        {"ill-formed UTF-8", "{\"language\": \"\xC3\x28\"}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(File(), c.text);
        // Both calls run before any check, so the checks below see the state after the write. For
        // a damaged text the main file already holds the new settings by then, and the old text is
        // looked for in the copy kept aside.
        auto read = ReadLanguage();
        auto written = WriteLanguage("en");
        // Tests whether a value is present, not whether it is empty: "{}" expects "" and takes
        // this branch.
        if (c.language) {
            ASSERT_TRUE(read) << read.error().Message();
            EXPECT_EQ(*read, *c.language);
            ASSERT_TRUE(written) << written.error().Message();
            EXPECT_EQ(ReadFile(File()), "{\n  \"language\": \"en\"\n}") << "other keys go on writing";
        } else {
            // Damaged: the defaults, the text kept aside, and a language can
            // be stored again.
            ASSERT_TRUE(read) << read.error().Message();
            EXPECT_EQ(*read, "zh");
            EXPECT_EQ(ReadFile(Folder() / "config.json.damaged"), c.text) << "kept for the user";
            ASSERT_TRUE(written) << written.error().Message();
            EXPECT_EQ(ReadFile(File()), "{\n  \"language\": \"en\"\n}");
            const std::string log = ReadFile(platform::NativePath(TodaysLogFile("installer")));
            EXPECT_NE(log.find(kParseError), std::string::npos) << log;
            // The next damaged case then starts with no copy kept aside, so the text it compares
            // must come from its own calls.
            fs::remove(Folder() / "config.json.damaged");
        }
    }
}

TEST_F(SettingsFile, OtherKeysStayUntilTheNextWrite) {
    const std::string text = "{\"language\": \"en\", \"theme\": \"dark\"}";
    WriteFile(File(), text);
    auto read = ReadLanguage();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "en");
    auto loaded = LoadConfig();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Language, "en");
    // Neither ReadLanguage nor LoadConfig rewrites the file, so "theme" is still there. The write
    // below keeps nothing but the language.
    EXPECT_EQ(ReadFile(File()), text);
    ASSERT_TRUE(WriteLanguage("tw"));
    EXPECT_EQ(ReadFile(File()), "{\n  \"language\": \"tw\"\n}");
}

TEST_F(SettingsFile, AFileThatCannotBeReadBlocksWriting) {
    // The path exists but cannot be read as a file. Unlike a missing or damaged file, this gives
    // an error and not the default language.
    fs::create_directories(File() / "inside");  // a folder by the file's name
    auto read = ReadLanguage();
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().Message().starts_with(kReadError)) << read.error().Message();
    auto written = WriteLanguage("en");
    ASSERT_FALSE(written);
    // The same message, with the read prefix and not the write prefix, shows that WriteLanguage
    // gives up when it cannot read what is there, before replacing anything.
    EXPECT_EQ(written.error().Message(), read.error().Message());
    EXPECT_TRUE(fs::is_directory(File() / "inside"));
}

TEST_F(SettingsFile, AFolderThatCannotBeMadeMeansNoFileAndNoWriting) {
    fs::create_directories(Folder().parent_path());
    // A plain file takes the folder's name, so the folder cannot be created; its parent has to
    // exist first. Reading treats this as no settings and answers "zh", while writing must report
    // the failure.
    WriteFile(Folder(), "a file where the folder should be");
    auto read = ReadLanguage();
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(*read, "zh");
    auto written = WriteLanguage("en");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().Message().starts_with(kWriteError)) << written.error().Message();
    EXPECT_EQ(ReadFile(Folder()), "a file where the folder should be");
}

// What the windows that follow the user's language take: a stored "zh"
// is a choice, no file or one that cannot be read is none (where reading
// answers the default).
TEST_F(SettingsFile, ChosenLanguageTellsAChoiceFromNone) {
    struct Case {
        const char* what;
        const char* file;  // null: none
        const char* want;
    } cases[] = {
        {"no file", nullptr, ""},
        {"zh stored", "{\"language\": \"zh\"}", "zh"},
        {"en stored", "{\"language\": \"en\"}", "en"},
        {"an empty language", "{\"language\": \"\"}", ""},
        {"no language", "{}", ""},
        {"not JSON", "zh", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, so that a null entry really runs with no file.
        fs::remove_all(Folder());
        if (c.file) {
            fs::create_directories(Folder());
            WriteFile(File(), c.file);
        }
        // With no file ReadLanguage answers "zh", but here the answer is empty, so a caller can
        // tell the default from a stored "zh". A stored empty language looks the same as none.
        EXPECT_EQ(ChosenLanguage(), c.want);
    }
}

TEST_F(SettingsFile, TextThatIsNotUtf8CannotBeStored) {
    ASSERT_TRUE(WriteLanguage("en"));
    // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte. The "en" stored first
    // is there to show that the refusal leaves the existing file as it was.
    auto written = WriteLanguage("\xC3\x28");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().Message().starts_with("failed to marshal config: ")) << written.error().Message();
    EXPECT_EQ(ReadFile(File()), "{\n  \"language\": \"en\"\n}");
}

TEST(SettingsPath, WithoutLocalAppDataTheFileIsUnderTheWorkingFolder) {
    ScopedSandbox sandbox;
    // Declared after the sandbox, so it is destroyed first, while the folder it points to still
    // exists.
    ScopedWorkingDir cwd(sandbox.Root());
    // Empty, and unset where the platform leaves it unset (the host stands
    // in for Windows with a default).
    for (const char* value : {"", static_cast<const char*>(nullptr)}) {
        ScopedEnv env("LOCALAPPDATA", value);
        if (!value && platform::GetEnv("LOCALAPPDATA")) continue;
        SCOPED_TRACE(value ? "empty" : "unset");
        // Removes the folder written in the previous round, so that each round has to create its
        // own.
        fs::remove_all(sandbox.Root() / "Lumora");
        // With no base folder the path is relative and has no leading separator, so it resolves
        // against the working folder, here the sandbox root.
        EXPECT_EQ(GetConfigPath(), "Lumora\\config.json");
        ASSERT_TRUE(WriteLanguage("tw"));
        EXPECT_EQ(ReadFile(sandbox.Root() / "Lumora" / "config.json"), "{\n  \"language\": \"tw\"\n}");
        auto read = ReadLanguage();
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, "tw");
    }
}

}  // namespace
}  // namespace lumora
