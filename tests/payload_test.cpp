// The payload travels inside the program image, byte for byte the archive the
// build made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "resources.h"
#include "tests/support/testing.h"

namespace {

TEST(EmbeddedPayload, EqualsTheBuiltArchive) {
    const std::string built = lumora::testing::ReadFile(LUMORA_TEST_PAYLOAD_FILE);
    ASSERT_FALSE(built.empty()) << LUMORA_TEST_PAYLOAD_FILE;
    const auto embedded = lumora::EmbeddedPayload();
    ASSERT_EQ(embedded.size(), built.size());
    EXPECT_EQ(0, std::memcmp(embedded.data(), built.data(), built.size()));
}

TEST(EmbeddedPayload, ReadsInPlaceFromTheImage) {
    // Two calls give the same bytes at the same address: nothing is copied.
    EXPECT_EQ(lumora::EmbeddedPayload().data(), lumora::EmbeddedPayload().data());
}

#ifndef _WIN32
TEST(EmbeddedPayload, PassesUnzipTest) {
    lumora::testing::ScopedSandbox dir;
    const auto zip = dir.Root() / "embedded.zip";
    const auto bytes = lumora::EmbeddedPayload();
    lumora::testing::WriteFile(zip, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    const std::string cmd = "unzip -tq '" + zip.string() + "' >/dev/null";
    EXPECT_EQ(0, std::system(cmd.c_str()));
}
#endif

}  // namespace
