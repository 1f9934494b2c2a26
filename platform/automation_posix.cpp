// The host's stand-in for COM automation: the objects the installer drives,
// with the member names, argument rules and effects of their Windows
// originals.

#include <strings.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "base/winpath.h"
#include "platform/automation.h"
#include "platform/env.h"

namespace lumora::platform {

namespace {

// Apartments entered on this thread and not yet left.
thread_local int apartments = 0;

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::unexpected<Error> Failure(const char* text) { return std::unexpected(Error(text)); }

// The texts of the errors COM reports for the same faults.
constexpr const char* kUnknownName = "Unknown name.";
constexpr const char* kBadArgumentCount = "Invalid number of parameters.";
constexpr const char* kNotInitialized = "CoInitialize has not been called.";
constexpr const char* kInvalidClass = "Invalid class string";
constexpr const char* kTypeMismatch = "Type mismatch.";

}  // namespace

// One stand-in object: answers the members it knows.
struct AutomationObject::Impl {
    enum class Kind { Method, PropertyPut };
    virtual ~Impl() = default;
    // The object a method returned, or null when it returned none.
    virtual Result<std::unique_ptr<Impl>> Invoke(std::string_view name, Kind kind,
                                                 std::initializer_list<std::string_view> args) = 0;
};

namespace {

using Kind = AutomationObject::Impl::Kind;

// A desktop entry string: backslashes and control characters escaped.
std::string EntryString(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// One argument of a desktop entry's Exec key: double-quoted, with the quoting
// rule's escapes, a doubled field-code sign, then escaped as a string.
std::string ExecArgument(std::string_view arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return EntryString(quoted);
}

// The shortcut object of WScript.Shell (IWshShortcut).
class Shortcut : public AutomationObject::Impl {
public:
    explicit Shortcut(std::string path) : path_(std::move(path)) {}

    Result<std::unique_ptr<Impl>> Invoke(std::string_view name, Kind kind,
                                         std::initializer_list<std::string_view> args) override {
        std::string* property = SameName(name, "TargetPath")         ? &target_
                                : SameName(name, "WorkingDirectory") ? &workingDirectory_
                                                                     : nullptr;
        if (property) {
            if (kind != Kind::PropertyPut) return Failure(kTypeMismatch);
            if (args.size() != 1) return Failure(kBadArgumentCount);
            *property = std::string(*args.begin());
            return nullptr;
        }
        if (SameName(name, "Save")) {
            if (kind != Kind::Method) return Failure(kTypeMismatch);
            if (args.size() != 0) return Failure(kBadArgumentCount);
            TRY(Save());
            return nullptr;
        }
        return Failure(kUnknownName);
    }

private:
    Result<void> Save() const {
        const std::filesystem::path file = NativePath(path_);
        std::error_code ec;
        if (!std::filesystem::is_directory(file.parent_path(), ec))
            return Failure("The system cannot find the path specified.");
        std::string text = "[Desktop Entry]\nType=Application\n";
        std::string stem = winpath::Base(path_);
        stem.resize(stem.size() - 4);  // ".lnk"
        text += "Name=" + EntryString(stem) + "\n";
        if (!target_.empty()) text += "Exec=" + ExecArgument(NativePath(target_).string()) + "\n";
        if (!workingDirectory_.empty()) text += "Path=" + EntryString(NativePath(workingDirectory_).string()) + "\n";
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) return Failure("Access is denied.");
        return {};
    }

    std::string path_;
    std::string target_;
    std::string workingDirectory_;
};

// WScript.Shell (IWshShell): only CreateShortcut.
class Shell : public AutomationObject::Impl {
public:
    Result<std::unique_ptr<Impl>> Invoke(std::string_view name, Kind kind,
                                         std::initializer_list<std::string_view> args) override {
        if (!SameName(name, "CreateShortcut")) return Failure(kUnknownName);
        if (kind != Kind::Method) return Failure(kTypeMismatch);
        if (args.size() != 1) return Failure(kBadArgumentCount);
        const std::string_view path = *args.begin();
        // As on Windows, a shortcut file must be named *.lnk (or *.url, an
        // Internet shortcut, which the installer never makes).
        if (path.size() < 4 || !SameName(path.substr(path.size() - 4), ".lnk"))
            return Failure("The shortcut pathname must end with .lnk or .url.");
        return std::make_unique<Shortcut>(std::string(path));
    }
};

}  // namespace

struct ShellWarmUp::Impl {};
ShellWarmUp::ShellWarmUp() = default;
ShellWarmUp::~ShellWarmUp() = default;

ComApartment::ComApartment() : initialized_(true) { ++apartments; }

ComApartment::~ComApartment() {
    if (initialized_) --apartments;
}

AutomationObject::AutomationObject() = default;
AutomationObject::AutomationObject(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AutomationObject::AutomationObject(AutomationObject&& other) noexcept = default;
AutomationObject& AutomationObject::operator=(AutomationObject&& other) noexcept = default;
AutomationObject::~AutomationObject() = default;

Result<AutomationObject> AutomationObject::Create(std::string_view progId) {
    if (apartments == 0) return Failure(kNotInitialized);
    if (!SameName(progId, "WScript.Shell")) return Failure(kInvalidClass);
    return AutomationObject(std::make_unique<Shell>());
}

Result<void> AutomationObject::Call(std::string_view method, std::initializer_list<std::string_view> args) {
    if (!impl_) return Failure("Invalid pointer");
    TRY(impl_->Invoke(method, Kind::Method, args));
    return {};
}

Result<AutomationObject> AutomationObject::CallForObject(std::string_view method,
                                                         std::initializer_list<std::string_view> args) {
    if (!impl_) return Failure("Invalid pointer");
    auto object = TRY(impl_->Invoke(method, Kind::Method, args));
    if (!object) return Failure(kTypeMismatch);
    return AutomationObject(std::move(object));
}

Result<void> AutomationObject::Put(std::string_view property, std::string_view value) {
    if (!impl_) return Failure("Invalid pointer");
    TRY(impl_->Invoke(property, Kind::PropertyPut, {value}));
    return {};
}

namespace {

// The text of a desktop entry string: the escapes EntryString writes undone.
std::string EntryText(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        default: out += value[i];
        }
    }
    return out;
}

// The first argument of an Exec command line: a double-quoted one with the
// quoting rule's escapes, or a bare word; a doubled field-code sign is one.
std::string FirstExecArgument(std::string_view command) {
    std::string arg;
    size_t i = 0;
    if (!command.empty() && command[0] == '"') {
        for (i = 1; i < command.size() && command[i] != '"'; ++i) {
            if (command[i] == '\\' && i + 1 < command.size()) ++i;
            arg += command[i];
        }
    } else {
        arg = std::string(command.substr(0, command.find(' ')));
    }
    std::string out;
    for (i = 0; i < arg.size(); ++i) {
        out += arg[i];
        if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
    }
    return out;
}

}  // namespace

Result<std::string> ReadShortcutTarget(std::string_view shortcutFile) {
    if (apartments == 0) return Failure(kNotInitialized);
    std::ifstream in(NativePath(shortcutFile), std::ios::binary);
    if (!in) return Failure("The system cannot find the file specified.");
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        if (line.starts_with('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!inEntry || eq == std::string::npos) continue;
        std::string_view key = std::string_view(line).substr(0, eq);
        while (key.ends_with(' ')) key.remove_suffix(1);
        if (key != "Exec") continue;
        std::string_view value = std::string_view(line).substr(eq + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        const std::string program = FirstExecArgument(EntryText(value));
        return program.empty() ? std::string() : EngineName(program);
    }
    return std::string();
}

}  // namespace lumora::platform
