// The host build's uninstaller: GTK message dialogs, a copy in a private
// folder of the sandbox's temporary folder, a pipe for the outcome.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "base/winpath.h"
#include "platform/env.h"
#include "platform/oserror.h"
#include "platform/process.h"
#include "product/uninstaller.h"
#include "product/uninstaller_os.h"

namespace lumora::uninstaller {

namespace {

namespace fs = std::filesystem;

// The code comes in as an argument, so the function serves both errno and the value of a
// std::error_code, and errno is read before the string building here can change it.
std::unexpected<Error> ErrnoError(std::string_view action, int code) {
    return std::unexpected(Error(std::string(action) + ": " + std::strerror(code)));
}

bool HaveScreen() {
    // GTK is initialised on the first call, and the answer is kept for the life of the process.
    // Without a display gtk_init_check returns false, where gtk_init would end the program.
    static const bool have = gtk_init_check(nullptr, nullptr);
    return have;
}

// Runs a message dialog to its end; its response.
int RunDialog(std::string_view title, std::string_view text, GtkMessageType type, GtkButtonsType buttons) {
    const std::string body(text);
    // The text goes in through "%s", so a percent sign in it, such as one in a file name, is shown
    // as it is and not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    // gtk_dialog_run leaves the window in existence. No main loop runs after it, so the pending
    // events are worked off here to take the window off the screen.
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return response;
}

// The temporary folder: TMP, else TEMP (engine names, as on Windows), else
// the Temp folder of the local application-data folder.
std::string TemporaryFolder() {
    // A variable that is set but empty counts as not set, and the next name is tried.
    for (const char* name : {"TMP", "TEMP"})
        if (auto value = platform::GetEnv(name); value && !value->empty()) return *value;
    return winpath::Join(platform::GetEnv("LOCALAPPDATA").value_or(""), "Temp");
}

}  // namespace

Result<std::string> OwnProgram() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return ErrnoError("failed to read the program's name", ec.value());
    return platform::EngineName(self);
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

bool AskYesNo(std::string_view title, std::string_view text) {
    if (!HaveScreen()) {
        std::cerr << title << ": " << text << "\n(no screen to ask on: taken as no)\n";
        return false;
    }
    // Closing the window without choosing gives another response than GTK_RESPONSE_YES and so
    // counts as no.
    return RunDialog(title, text, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO) == GTK_RESPONSE_YES;
}

void ShowMessage(std::string_view title, std::string_view text, bool warning) {
    if (!HaveScreen()) {
        std::cerr << title << ": " << text << "\n";
        return;
    }
    RunDialog(title, text, warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_OK);
}

Result<PrivateCopy> MakePrivateCopy(std::string_view program, std::string_view copyName) {
    const fs::path temp = platform::NativePath(TemporaryFolder());
    std::error_code ec;
    // The error is not looked at here: if the folder is still missing, mkdtemp fails and reports
    // it.
    fs::create_directories(temp, ec);
    // mkdtemp makes the folder for this user alone (0700).
    std::string pattern = (temp / "lumora-uninstall-XXXXXX").string();
    // mkdtemp writes the name it chose over the six X's, so from here on pattern is the new
    // folder's name.
    if (!mkdtemp(pattern.data())) return ErrnoError("failed to make a folder in the temporary folder", errno);
    const fs::path copy = fs::path(pattern) / std::string(copyName);
    fs::copy_file(platform::NativePath(program), copy, fs::copy_options::none, ec);
    // Sets mode 0700 whatever the original's mode was, so that this user can start the copy.
    if (!ec) fs::permissions(copy, fs::perms::owner_all, ec);
    if (ec) {
        fs::remove_all(pattern);
        return ErrnoError("failed to copy the uninstaller", ec.value());
    }
    // The folder is this user's alone: nobody else can swap it.
    return PrivateCopy{platform::EngineName(copy), nullptr};
}

void EnterFolder(std::string_view folder) {
    std::error_code ec;
    fs::current_path(platform::NativePath(folder), ec);
}

Result<Copy> StartCopy(std::string_view program, const std::vector<std::string>& args, std::string_view folder) {
    int ends[2];
    // With O_CLOEXEC neither end passes to another program by accident; a stray sending end would
    // keep WaitForOutcome from seeing the end of the channel.
    if (pipe2(ends, O_CLOEXEC) != 0) return ErrnoError("failed to make a pipe", errno);
    std::vector<std::string> all = args;
    all.emplace_back("--outcome");
    all.emplace_back("3");  // where StartDetached puts the passed descriptor
    auto started = platform::StartDetached(program, CommandLine(program, all), folder, ends[1]);
    // The copy holds the only sending end now: the channel ends with it.
    close(ends[1]);
    if (!started) {
        close(ends[0]);
        return std::unexpected(started.error());
    }
    // The receiving end now belongs to the Copy, and WaitForOutcome closes it.
    return Copy{ends[0]};
}

Result<int> WaitForOutcome(Copy& copy) {
    std::string text;
    char buffer[64];
    int readError = 0;
    for (;;) {
        const ssize_t n = read(static_cast<int>(copy.channel), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError = errno;
        // The size is tested before appending, so text holds at most 63 + 64 = 127 bytes, however
        // much is sent.
        if (n <= 0 || text.size() >= 64) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(static_cast<int>(copy.channel));
    copy.channel = -1;
    int outcome = 0;
    // Text comes before readError: for "3010\n" the result is 3010 even if a later read failed.
    if (!text.empty() && std::sscanf(text.c_str(), "%d", &outcome) == 1) return outcome;
    if (!text.empty()) return Fail("it sent \"" + text + "\"");
    if (readError != 0) return std::unexpected(platform::SystemError(static_cast<platform::SystemCode>(readError)));
    return Fail("its end of the channel closed with nothing sent");
}

Result<void> SendOutcome(std::string_view channel, int outcome) {
    int fd = -1;
    // Descriptors 0 to 2 are the standard streams, so a number below 3 is refused.
    if (std::sscanf(std::string(channel).c_str(), "%d", &fd) != 1 || fd < 3)
        return Fail("no channel to send it through: \"" + std::string(channel) + "\"");
    const std::string text = std::to_string(outcome) + "\n";
    const ssize_t written = write(fd, text.data(), text.size());
    // Saved at once, because close may change errno.
    const int code = errno;
    close(fd);
    if (written != static_cast<ssize_t>(text.size()))
        return written < 0 ? std::unexpected(platform::SystemError(static_cast<platform::SystemCode>(code)))
                           : Result<void>(Fail("only part of it was sent"));
    return {};
}

Result<void> DeleteAtRestart(std::string_view name) {
    return Fail("failed to schedule " + std::string(name) + " for deletion at restart: not available on this system");
}

void RemovePrivateFolder(std::string_view folder) {
    std::error_code ec;
    // A running program's file can be unlinked here; its contents stay until the process ends.
    fs::remove_all(platform::NativePath(folder), ec);
}

}  // namespace lumora::uninstaller

int main(int argc, char** argv) {
    // A waiting parent gets only the low eight bits of the exit status, so 3010 arrives as 194
    // (3010 - 11 * 256); the pipe carries the number whole.
    return lumora::uninstaller::Run(std::vector<std::string>(argv + 1, argv + argc));
}
