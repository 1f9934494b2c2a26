// The product's Uninstall key: the seventeen values as stored (types and
// bytes), the read-back, and the default install folder built on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "installer/registry.h"
#include "platform/registry.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/fake_clock.h"
#include "tests/support/testing.h"

namespace {

using lumora::GetUninstallRegistry;
using lumora::RegistryInfo;
using lumora::WriteUninstallRegistry;
using lumora::platform::RegKey;
using lumora::platform::RegRoot;
using Bytes = std::vector<uint8_t>;

// Ends in a separator so that a product's name can be appended directly. Being a plain pointer, it
// needs the std::string wrapper wherever the other operand is a literal too.
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// UTF-16LE with the terminator, spelt out unit by unit.
Bytes Utf16(std::u16string_view text) {
    Bytes out;
    for (char16_t u : text) {
        // Low byte first: U+5149 becomes 49 51. A character outside the BMP arrives here as two
        // surrogate units, and each is written the same way, so D834 becomes 34 D8.
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    // The terminator is one whole UTF-16 unit, hence two zero bytes. An empty text therefore gives
    // two bytes, not an empty vector.
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Each cast keeps just the low eight bits of the shifted number: 52330 is 0xCC6A and gives 6A CC
// 00 00.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Le64(uint64_t v) {
    Bytes out;
    // The length is eight bytes whatever the number, so 52330 gives 6A CC and six zeros. The
    // read-back test relies on this to build a DWORD of the wrong size.
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

// Fills in just what a caller of WriteUninstallRegistry supplies. The install date, the quiet
// command and the install source are absent because the writer works them out itself.
RegistryInfo SampleInfo(const std::string& folder) {
    RegistryInfo info;
    info.DisplayName = "Lumora";
    info.Publisher = "Veltrano";
    info.DisplayVersion = "1.0.0";
    info.InstallLocation = folder;
    // The quotes keep a folder with a space, such as C:\Program Files\Lumora, in one argument.
    // They enclose the program alone, so the writer's --quiet comes after the closing quote.
    info.UninstallString = "\"" + folder + "\\lumora-uninstaller.exe\"";
    info.EstimatedSize = 52330;
    info.URLInfoAbout = "https://lumora.example/";
    info.URLUpdateInfo = "https://lumora.example/";
    info.DisplayIcon = "\"" + folder + "\\Lumora.exe\"";
    return info;
}

// Keeps the stored bytes and the product's own reader apart: Query looks at a value's raw type and
// data, and Seed plants values without WriteUninstallRegistry, so a mistake shared by writer and
// reader cannot cancel itself out.
class UninstallRegistry : public ::testing::Test {
protected:
    // Opens the product's key as a client of the registry would.
    RegKey OpenKey(const std::string& productKey = "Lumora") {
        auto key = RegKey::Open(RegRoot::LocalMachine, kUninstall + productKey, lumora::platform::kKeyQueryValue);
        // An EXPECT, since gtest's fatal assertions need a function that returns void. After a
        // failure the caller gets a default RegKey and the test runs on, already marked as failed.
        EXPECT_TRUE(key.has_value()) << (key ? "" : key.error().Message());
        return key ? std::move(*key) : RegKey();
    }
    std::optional<lumora::platform::RegValue> Query(const std::string& name, const std::string& productKey = "Lumora") {
        // The key is opened afresh for each value, so it must exist even where the value is
        // expected to be missing: a missing key fails the test in OpenKey, while a failed value
        // query just gives nullopt.
        auto value = OpenKey(productKey).QueryValue(name);
        if (!value) return std::nullopt;
        return *value;
    }
    // Creates the product's key holding the given values.
    void Seed(const std::vector<std::tuple<std::string, uint32_t, Bytes>>& values) {
        // Nothing here removes values that are already in the key. A test that needs a bare key
        // deletes it first, as ReadBackTakesValuesByType does.
        auto key = RegKey::Create(RegRoot::LocalMachine, std::string(kUninstall) + "Lumora",
                                  lumora::platform::kKeySetValue);
        // A failed ASSERT leaves Seed alone, not the test that called it, which carries on with
        // the failure recorded.
        ASSERT_TRUE(key.has_value()) << key.error().Message();
        for (const auto& [name, type, data] : values) ASSERT_TRUE(key->SetValue(name, type, data).has_value()) << name;
    }

    // Members are built in this order and destroyed in reverse, so the sandbox outlives the
    // registry set up after it.
    lumora::testing::ScopedSandbox sandbox_;
    lumora::testing::ScopedRegistry registry_;
};

TEST_F(UninstallRegistry, KeyPathNamesTheProductBelowUninstall) {
    EXPECT_EQ(lumora::getUninstallRegistryKeyPath("Lumora"),
              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumora");
}

TEST_F(UninstallRegistry, WritesSeventeenTypedValues) {
    RegistryInfo info = SampleInfo("D:\\Apps\\Lumora");
    // The four UTF-8 bytes at the end are U+1D11E, which has to be stored as the surrogate pair
    // D834 DD1E. Converting byte by byte or cutting to 16 bits would show up in the DisplayName
    // row.
    info.DisplayName = "Lumora 光影 \xF0\x9D\x84\x9E";  // a BMP and a supplementary character
    // Must be in place before the write, which takes InstallDate from the clock. One second before
    // local midnight, a date worked out in UTC would already be the 28th in zones west of
    // Greenwich. The month is padded to two digits: 20260127.
    lumora::testing::FakeClock clock(lumora::testing::LocalTimePoint(2026, 1, 27, 23, 59, 59));
    ASSERT_TRUE(WriteUninstallRegistry("Lumora", info).has_value());

    const uint32_t sz = lumora::platform::kRegSz, dword = lumora::platform::kRegDword;
    // Nine rows repeat fields of info. The writer adds the other eight: the date, the quiet
    // command, the parent folder and five fixed numbers.
    const struct {
        const char* name;
        uint32_t type;
        Bytes data;
    } rows[] = {
        {"DisplayName", sz, Utf16(u"Lumora \u5149\u5F71 \xD834\xDD1E")},
        {"Publisher", sz, Utf16(u"Veltrano")},
        {"DisplayVersion", sz, Utf16(u"1.0.0")},
        {"InstallDate", sz, Utf16(u"20260127")},
        {"InstallLocation", sz, Utf16(u"D:\\Apps\\Lumora")},
        {"UninstallString", sz, Utf16(u"\"D:\\Apps\\Lumora\\lumora-uninstaller.exe\"")},
        {"QuietUninstallString", sz, Utf16(u"\"D:\\Apps\\Lumora\\lumora-uninstaller.exe\" --quiet")},
        {"EstimatedSize", dword, Le32(52330)},
        {"DisplayIcon", sz, Utf16(u"\"D:\\Apps\\Lumora\\Lumora.exe\"")},
        {"NoModify", dword, Le32(1)},
        {"NoRepair", dword, Le32(1)},
        {"URLInfoAbout", sz, Utf16(u"https://lumora.example/")},
        {"URLUpdateInfo", sz, Utf16(u"https://lumora.example/")},
        {"SystemComponent", dword, Le32(0)},
        {"IsMinorUpgrade", dword, Le32(0)},
        {"IsVersionChecked", dword, Le32(0)},
        {"InstallSource", sz, Utf16(u"D:\\Apps")},
    };
    for (const auto& row : rows) {
        auto value = Query(row.name);
        ASSERT_TRUE(value.has_value()) << row.name;
        EXPECT_EQ(value->type, row.type) << row.name;
        EXPECT_EQ(value->data, row.data) << row.name;
    }

    // The reader turns UTF-16 back into UTF-8, so the results can be compared with the strings
    // that went in, the surrogate pair included.
    auto back = GetUninstallRegistry("Lumora");
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    EXPECT_EQ(back->DisplayName, info.DisplayName);
    EXPECT_EQ(back->Publisher, info.Publisher);
    EXPECT_EQ(back->DisplayVersion, info.DisplayVersion);
    EXPECT_EQ(back->InstallLocation, info.InstallLocation);
    EXPECT_EQ(back->UninstallString, info.UninstallString);
    EXPECT_EQ(back->EstimatedSize, 52330u);
    EXPECT_EQ(back->URLInfoAbout, info.URLInfoAbout);
    EXPECT_EQ(back->URLUpdateInfo, info.URLUpdateInfo);
    EXPECT_EQ(back->DisplayIcon, info.DisplayIcon);
}

TEST_F(UninstallRegistry, RewritingAnExistingKeyKeepsOtherValues) {
    // Two values the writer owns and two it does not, one of each type. Deleting and recreating
    // the key, instead of setting values in place, would lose the last two.
    Seed({{"DisplayVersion", lumora::platform::kRegSz, Utf16(u"0.9.0")},
          {"InstallDate", lumora::platform::kRegSz, Utf16(u"19990101")},
          {"Comments", lumora::platform::kRegSz, Utf16(u"left by someone else")},
          {"Language", lumora::platform::kRegDword, Le32(2052)}});
    lumora::testing::FakeClock clock(lumora::testing::LocalTimePoint(2026, 3, 1, 0, 0, 0));
    ASSERT_TRUE(WriteUninstallRegistry("Lumora", SampleInfo("C:\\Program Files\\Lumora")).has_value());

    EXPECT_EQ(Query("DisplayVersion").value().data, Utf16(u"1.0.0"));
    EXPECT_EQ(Query("InstallDate").value().data, Utf16(u"20260301"));
    EXPECT_EQ(Query("Comments").value().data, Utf16(u"left by someone else"));
    EXPECT_EQ(Query("Language").value().data, Le32(2052));
}

TEST_F(UninstallRegistry, EstimatedSizeKeepsItsLow32Bits) {
    // The field has 64 bits but the value is a DWORD, so the size wraps and is not capped:
    // 4294967296 is 2^32 and leaves 0, and 52330 more leaves 52330.
    const struct {
        uint64_t size;
        uint32_t stored;
    } cases[] = {
        {52330, 52330},
        {4294967295ull, 4294967295u},
        {4294967296ull, 0},
        {4294967296ull + 52330, 52330},
    };
    for (const auto& c : cases) {
        RegistryInfo info = SampleInfo("D:\\Lumora");
        info.EstimatedSize = c.size;
        ASSERT_TRUE(WriteUninstallRegistry("Lumora", info).has_value());
        EXPECT_EQ(Query("EstimatedSize").value().data, Le32(c.stored)) << c.size;
        EXPECT_EQ(GetUninstallRegistry("Lumora").value().EstimatedSize, c.stored) << c.size;
    }
}

TEST_F(UninstallRegistry, InstallSourceIsTheParentFolder) {
    // The parent is normalised: D:/Apps//Lumora loses its doubled slash and gets backslashes,
    // giving D:\Apps. For a network path the share is the root and keeps its separator, and a bare
    // name has the current folder as its parent.
    const struct {
        const char* folder;
        std::u16string source;
    } cases[] = {
        {"D:\\Apps\\Lumora", u"D:\\Apps"},
        {"D:\\Lumora", u"D:\\"},  // the root keeps its separator
        {"D:/Apps//Lumora", u"D:\\Apps"},
        {"\\\\server\\share\\Lumora", u"\\\\server\\share\\"},
        {"Lumora", u"."},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteUninstallRegistry("Lumora", SampleInfo(c.folder)).has_value());
        EXPECT_EQ(Query("InstallSource").value().data, Utf16(c.source)) << c.folder;
        EXPECT_EQ(Query("InstallLocation").value().data, lumora::platform::EncodeRegString(c.folder)) << "stored as given";
    }
}

// Values changed by others read back by their type: strings of either kind
// up to the first zero, unexpanded; numbers only as DWORD or QWORD of their
// exact size; everything else as empty or zero.
TEST_F(UninstallRegistry, ReadBackTakesValuesByType) {
    const uint32_t sz = lumora::platform::kRegSz, expand = lumora::platform::kRegExpandSz,
                   dword = lumora::platform::kRegDword, qword = lumora::platform::kRegQword,
                   binary = lumora::platform::kRegBinary;
    // Some sizes have the right type but the wrong length: a DWORD of eight bytes and a QWORD of
    // four both read as 0, not as 52330. The size (1 << 33) + 5 does not fit in 32 bits, so it
    // shows that a QWORD is read whole.
    const struct {
        const char* what;
        std::optional<std::tuple<uint32_t, Bytes>> location;
        std::optional<std::tuple<uint32_t, Bytes>> size;
        std::string wantLocation;
        uint64_t wantSize;
    } cases[] = {
        {"plain", {{sz, Utf16(u"D:\\Lumora")}}, {{dword, Le32(52330)}}, "D:\\Lumora", 52330},
        {"expandable, unexpanded", {{expand, Utf16(u"%ProgramFiles%\\Lumora")}}, {{qword, Le64((1ull << 33) + 5)}},
         "%ProgramFiles%\\Lumora", (1ull << 33) + 5},
        {"cut at the first zero", {{sz, Bytes{'D', 0, ':', 0, 0, 0, 'X', 0, 0, 0}}}, {{dword, Le64(52330)}}, "D:", 0},
        {"no terminator", {{sz, Bytes{'D', 0, ':', 0}}}, {{qword, Le32(52330)}}, "D:", 0},
        {"other types", {{dword, Le32(7)}}, {{sz, Utf16(u"52330")}}, "", 0},
        {"binary", {{binary, Utf16(u"D:\\Lumora")}}, {{binary, Le32(52330)}}, "", 0},
        {"missing", std::nullopt, std::nullopt, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the "missing" case would still find the binary values of the case before
        // it. On the first pass there is no key yet, and the deletion has to succeed then too.
        ASSERT_TRUE(lumora::platform::DeleteKeyTree(RegRoot::LocalMachine, std::string(kUninstall) + "Lumora"));
        std::vector<std::tuple<std::string, uint32_t, Bytes>> values = {
            {"DisplayName", sz, Utf16(u"Lumora")}};
        if (c.location) values.emplace_back("InstallLocation", std::get<0>(*c.location), std::get<1>(*c.location));
        if (c.size) values.emplace_back("EstimatedSize", std::get<0>(*c.size), std::get<1>(*c.size));
        Seed(values);

        auto info = GetUninstallRegistry("Lumora");
        ASSERT_TRUE(info.has_value()) << info.error().Message();
        EXPECT_EQ(info->DisplayName, "Lumora");
        EXPECT_EQ(info->InstallLocation, c.wantLocation);
        EXPECT_EQ(info->EstimatedSize, c.wantSize);
        EXPECT_EQ(info->Publisher, "");
        EXPECT_EQ(lumora::GetInstallPath("Lumora"), c.wantLocation);
    }
}

TEST_F(UninstallRegistry, MissingKeyFailsWithTheSystemsReason) {
    auto info = GetUninstallRegistry("Lumora");
    ASSERT_FALSE(info.has_value());
    // Opening the same key directly yields the system's own text for the failure, so the expected
    // message does not depend on the platform's wording.
    auto open = RegKey::Open(RegRoot::LocalMachine, std::string(kUninstall) + "Lumora", lumora::platform::kKeyQueryValue);
    ASSERT_FALSE(open.has_value());
    EXPECT_FALSE(open.error().Message().empty());
    EXPECT_EQ(info.error().Message(), "registry key not found: " + open.error().Message());
    // The reason is copied into the message as text, and no underlying error is chained to it.
    EXPECT_EQ(info.error().Cause(), nullptr);
    // GetInstallPath has no way to report the error; a missing key looks the same as an empty
    // location.
    EXPECT_EQ(lumora::GetInstallPath("Lumora"), "");
}

// A zero character cannot be stored in a string value: the write stops at
// that value, the ones before it stay and the ones after it are not written.
TEST_F(UninstallRegistry, ZeroCharacterFailsTheValueItIsIn) {
    RegistryInfo info = SampleInfo("D:\\Lumora");
    // The explicit length of 10 carries the text past the zero; built from the literal alone, the
    // string would end at D:\Lu and the write would succeed.
    info.InstallLocation = std::string("D:\\Lu\0mora", 10);
    auto written = WriteUninstallRegistry("Lumora", info);
    ASSERT_FALSE(written.has_value());
    const std::string prefix = "failed to set registry value InstallLocation: ";
    EXPECT_TRUE(written.error().Message().starts_with(prefix)) << written.error().Message();
    EXPECT_GT(written.error().Message().size(), prefix.size());

    // These come before InstallLocation in the writing order, so they show that a failed write
    // neither removes the key nor takes back what it has stored.
    for (const char* name : {"DisplayName", "Publisher", "DisplayVersion", "InstallDate"})
        EXPECT_TRUE(Query(name).has_value()) << name;
    for (const char* name : {"InstallLocation", "UninstallString", "EstimatedSize", "InstallSource"})
        EXPECT_FALSE(Query(name).has_value()) << name;

    // A later row fails the same way and names itself.
    info = SampleInfo("D:\\Lumora");
    // Here the zero is the 23rd and last character, with nothing after it to lose, and it is still
    // refused. The fresh info matters: InstallLocation is written earlier and would fail first.
    info.DisplayIcon = std::string("\"D:\\Lumora\\Lumora.exe\"\0", 23);
    written = WriteUninstallRegistry("Lumora", info);
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().Message().starts_with("failed to set registry value DisplayIcon: "))
        << written.error().Message();
}

TEST_F(UninstallRegistry, BestInstallPathPrefersTheRegisteredFolder) {
    lumora::testing::ScopedEnv programFiles("ProgramFiles", "E:\\Programs");
    // No key, then a key without or with an empty InstallLocation: the default.
    EXPECT_EQ(lumora::BestInstallPath(), "E:\\Programs\\Lumora");
    Seed({{"DisplayName", lumora::platform::kRegSz, Utf16(u"Lumora")}});
    EXPECT_EQ(lumora::BestInstallPath(), "E:\\Programs\\Lumora");
    // The value exists but holds nothing except its terminator, which counts the same as having no
    // location.
    Seed({{"InstallLocation", lumora::platform::kRegSz, Utf16(u"")}});
    EXPECT_EQ(lumora::BestInstallPath(), "E:\\Programs\\Lumora");
    // A registered folder is offered as it is, though it no longer exists.
    Seed({{"InstallLocation", lumora::platform::kRegSz, Utf16(u"Q:\\Gone\\Lumora\\")}});
    // The trailing backslash comes back too: a registered folder is not normalised, and no product
    // name is appended to it as it is to the default.
    EXPECT_EQ(lumora::BestInstallPath(), "Q:\\Gone\\Lumora\\");
}

}  // namespace
