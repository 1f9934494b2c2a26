#pragma once
// Which addresses the page may have opened with the system's default
// handler. The same rule for every shell.

#include <string_view>

namespace lumora::shell {

// True for a web address (http or https, with a host) or a mail address
// (mailto) written only with the characters an address may hold. The
// installer runs elevated, and the default handler of anything else (a
// program's path, file:, a custom scheme) would start it with the
// installer's rights; quotes, blanks and control characters could break out
// of the command line the handler is started with.
bool IsOpenableAddress(std::string_view address);

}  // namespace lumora::shell
