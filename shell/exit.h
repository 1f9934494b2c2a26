#pragma once
// How the installer's programs end.

#include <functional>
#include <string_view>

namespace lumora::shell {

// Writes one line to standard error: the local date and time
// ("2026/01/27 11:22:12"), a blank and the text.
void ReportFailure(std::string_view text);

// Ends the process at once with `status`, after flushing its streams. A call
// may still be running on a task of its own (an install, when the window
// closed meanwhile); ending does not wait for it, and tearing down static
// objects under it would be unsafe.
[[noreturn]] void EndProcess(int status);

// Work the window must not be closed under (an install, which would end
// with the process halfway): while a hold lives, closing the window is put
// off, and once the last hold has ended the close put off is carried out.
class CloseHold {
public:
    CloseHold();
    ~CloseHold();
    CloseHold(const CloseHold&) = delete;
    CloseHold& operator=(const CloseHold&) = delete;
};

// Asked by a window that is to close (the system's close command, the
// page's quit): true when it may close now. Otherwise the close is put off
// and `closeLater` is run, once, on the thread that ends the last hold; it
// should ask the window to close again (post, never close there: it is not
// the window's thread). A later deferred close replaces an earlier one.
bool MayClose(std::function<void()> closeLater);

}  // namespace lumora::shell
