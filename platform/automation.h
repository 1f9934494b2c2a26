#pragma once
// Late-bound COM automation: objects created from a programmatic identifier
// and driven through IDispatch by member name.
//
// On Windows these are real COM objects. The host build has no COM; it
// stands in with the one object the installer drives, "WScript.Shell",
// whose "CreateShortcut"(path ending in ".lnk") gives a shortcut object
// with the properties "TargetPath" and "WorkingDirectory" and the method
// "Save"; on the host, Save writes a freedesktop launcher (a
// "[Desktop Entry]" text whose Exec and Path name the target and the
// working folder on the host's file system) at the shortcut's path.

#include <initializer_list>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace lumora::platform {

// COM on the calling thread for the life of the object, in a
// single-threaded apartment (CoInitialize). COM is uninitialised at the end
// only when this object's initialisation succeeded. Automation objects must
// be released before their apartment ends.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    bool Initialized() const { return initialized_; }

private:
    bool initialized_ = false;
};

// An automation object (its IDispatch interface), released when the object
// goes.
class AutomationObject {
public:
    // Creates the object registered under a programmatic identifier
    // ("WScript.Shell") and asks it for its automation interface.
    static Result<AutomationObject> Create(std::string_view progId);

    AutomationObject();
    AutomationObject(AutomationObject&& other) noexcept;
    AutomationObject& operator=(AutomationObject&& other) noexcept;
    AutomationObject(const AutomationObject&) = delete;
    AutomationObject& operator=(const AutomationObject&) = delete;
    ~AutomationObject();

    // Calls a method with string arguments, ignoring what it returns.
    Result<void> Call(std::string_view method, std::initializer_list<std::string_view> args = {});
    // Calls a method with string arguments that returns an object; an error
    // when it returns anything else.
    Result<AutomationObject> CallForObject(std::string_view method,
                                           std::initializer_list<std::string_view> args = {});
    // Sets a property to a string.
    Result<void> Put(std::string_view property, std::string_view value);

    struct Impl;  // the OS's object

private:
    explicit AutomationObject(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Gets the shell ready for shortcuts on a worker thread of its own, while
// the caller goes on: the system libraries of the Desktop lookup and of COM
// automation loaded, the Desktop looked up once, and, in a COM apartment of
// the worker, a "WScript.Shell" object and one of its shortcut objects made
// and released (nothing is saved), so that their server is loaded. The
// apartment stays until this object goes, which ends the worker and waits
// for it; a shortcut made meanwhile on another thread then costs only its
// writing. Best effort: whatever fails there is simply done again at first
// real use. Nothing to do on the host.
class ShellWarmUp {
public:
    ShellWarmUp();
    ~ShellWarmUp();
    ShellWarmUp(const ShellWarmUp&) = delete;
    ShellWarmUp& operator=(const ShellWarmUp&) = delete;

    struct Impl;  // the worker

private:
    std::unique_ptr<Impl> impl_;
};

// The target of a shortcut file as the shell reads it back: the path its
// TargetPath was set to, or "" when it has none. On Windows the shell's link
// object loads the file (the automation object's TargetPath getter is not
// available everywhere); on the host the stand-in's launcher is read back,
// its Exec's program named as the engine names files. Needs a ComApartment
// on the calling thread.
Result<std::string> ReadShortcutTarget(std::string_view shortcutFile);

}  // namespace lumora::platform
