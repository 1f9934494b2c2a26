// The rule of which addresses the page may have opened by the system.
#include <gtest/gtest.h>

#include "shell/url_rule.h"

namespace lumora::shell {
namespace {

TEST(UrlRule, IsOpenableAddress) {
    struct Case {
        const char* address;
        bool openable;
    } cases[] = {
        {"https://lumora.veltrano.com/agree/user.html", true},
        {"HTTPS://lumora.veltrano.com/", true},
        {"http://example.com", true},
        {"https://example.com:8443/a?b=c&d=%20#top", true},
        {"https://user@example.com/", true},
        {"mailto:support@veltrano.com", true},
        {"mailto:support@veltrano.com?subject=Lumora%20help", true},
        // Web addresses without a host.
        {"https:", false},
        {"https:/x", false},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"https://?x", false},
        {"mailto:", false},
        // Other schemes, programs and paths.
        {"file:///C:/Windows/System32/cmd.exe", false},
        {"C:\\Windows\\System32\\cmd.exe", false},
        {"\\\\server\\share\\setup.exe", false},
        {"cmd.exe", false},
        {"ms-settings:", false},
        {"search-ms:query=x", false},
        {"javascript:alert(1)", false},
        {"httpx://example.com", false},
        // Characters an address never holds: they could break out of the
        // handler's command line.
        {"https://example.com/\r\nx", false},
        {"https://example.com/a b", false},
        {"https://example.com/\" --other-option", false},
        {"https://example.com/<x>", false},
        {"https://example.com/a\\b", false},
        {"https://example.com/\x7f", false},
        {"https://例子.example/", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(IsOpenableAddress(c.address), c.openable);
    }
    // A NUL inside the text ends it for the system, not for the rule.
    EXPECT_FALSE(IsOpenableAddress(std::string_view("https://example.com/\0.exe", 25)));
}

}  // namespace
}  // namespace lumora::shell
