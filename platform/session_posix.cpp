// The host: a display is what a window needs. The session is the user's
// display and the sandbox standing in for the machine: one copy of a program
// runs in it. The claim is an abstract Unix socket, which goes with the
// process that holds it, so that nothing stale is ever left; whoever
// connects learns the holder from the connection's credentials. A window is
// brought forward through the X server, found by the _NET_WM_PID that GTK
// sets on its windows; libX11 is loaded only then.
#include "platform/session.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>

#include "platform/sandbox.h"

// Last: its macros (None, Success, Status...) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumora::platform {

namespace {

// The socket's name in the abstract namespace: the claim's name, and a hash
// of what makes the session (user, display, sandbox).
std::string ClaimAddress(std::string_view name) {
    std::string session = std::to_string(getuid());
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        session += '\n' + std::string(value ? value : "");
    }
    session += '\n' + SandboxRoot().string();
    char hash[32];
    std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(session));
    return std::string(name).substr(0, 64) + ".instance." + hash;
}

bool SameProgram(pid_t pid) {
    std::error_code a, b;
    const auto other = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", a);
    const auto self = std::filesystem::read_symlink("/proc/self/exe", b);
    return !a && !b && other == self;
}

// The X calls used, from libX11 as loaded at run time.
struct X11 {
    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    decltype(&XDefaultRootWindow) defaultRoot = nullptr;
    decltype(&XInternAtom) internAtom = nullptr;
    decltype(&XQueryTree) queryTree = nullptr;
    decltype(&XGetWindowProperty) getProperty = nullptr;
    decltype(&XGetWindowAttributes) getAttributes = nullptr;
    decltype(&XFree) free = nullptr;
    decltype(&XMapRaised) mapRaised = nullptr;
    decltype(&XRaiseWindow) raise = nullptr;
    decltype(&XSetInputFocus) setFocus = nullptr;
    decltype(&XSendEvent) sendEvent = nullptr;
    decltype(&XSync) sync = nullptr;
    decltype(&XSetErrorHandler) setErrorHandler = nullptr;

    X11() {
        void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        auto get = [&](auto& fn, const char* symbol) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, symbol));
        };
        get(openDisplay, "XOpenDisplay");
        get(closeDisplay, "XCloseDisplay");
        get(defaultRoot, "XDefaultRootWindow");
        get(internAtom, "XInternAtom");
        get(queryTree, "XQueryTree");
        get(getProperty, "XGetWindowProperty");
        get(getAttributes, "XGetWindowAttributes");
        get(free, "XFree");
        get(mapRaised, "XMapRaised");
        get(raise, "XRaiseWindow");
        get(setFocus, "XSetInputFocus");
        get(sendEvent, "XSendEvent");
        get(sync, "XSync");
        get(setErrorHandler, "XSetErrorHandler");
    }
    bool Usable() const {
        return openDisplay && closeDisplay && defaultRoot && internAtom && queryTree && getProperty && getAttributes &&
               free && mapRaised && raise && setFocus && sendEvent && sync && setErrorHandler;
    }
};

const X11& Xlib() {
    static const X11 x;  // the library stays loaded for the process's life
    return x;
}

// The first 32-bit item of a window's property, or nothing.
std::optional<unsigned long> CardinalOf(const X11& x, Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (x.getProperty(display, window, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
            Success ||
        !data)
        return std::nullopt;
    std::optional<unsigned long> value;
    if (format == 32 && count == 1) value = *reinterpret_cast<unsigned long*>(data);
    x.free(data);
    return value;
}

struct Found {
    Window window = None;  // the process's window
    Window top = None;     // the root's child holding it (a window manager's frame, or itself)
    bool iconic = false;
};

// The process's shown (or minimised) top-level window, at most two levels
// below the root: a window manager puts each into a frame of its own.
Found FindWindowOf(const X11& x, Display* display, Window root, uint32_t pid, Atom pidAtom, Atom stateAtom) {
    Found found;
    std::function<void(Window, Window, int)> search = [&](Window parent, Window top, int depth) {
        Window rootReturn = None, parentReturn = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!x.queryTree(display, parent, &rootReturn, &parentReturn, &children, &count)) return;
        for (unsigned int i = count; i-- > 0 && found.window == None;) {  // the front one first
            const Window child = children[i];
            const Window holder = depth == 0 ? child : top;
            if (CardinalOf(x, display, child, pidAtom) == pid) {
                XWindowAttributes attributes{};
                const bool shown = x.getAttributes(display, child, &attributes) && attributes.map_state == IsViewable;
                const bool iconic = CardinalOf(x, display, child, stateAtom) == IconicState;
                if (shown || iconic) found = {child, holder, iconic && !shown};
            } else if (depth < 1) {
                search(child, holder, depth + 1);
            }
        }
        if (children) x.free(children);
    };
    search(root, None, 0);
    return found;
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool HasVisibleDesktop() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

InstanceClaim& InstanceClaim::Claim(std::string_view name) {
    static InstanceClaim claim;
    const std::string address = ClaimAddress(name);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path + 1, address.data(), address.size());  // sun_path[0] stays 0: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return claim;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&where), length) == 0 && listen(fd, 16) == 0) {
        claim.handle_ = fd;  // held until the process ends
        // A connection only asks who holds the claim, which its credentials
        // tell: each is taken and closed at once.
        std::thread([fd] {
            for (;;) {
                const int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0)
                    close(connection);
                else if (errno != EINTR && errno != ECONNABORTED)
                    return;
            }
        }).detach();
        return claim;
    }
    const int bindError = errno;
    close(fd);
    if (bindError != EADDRINUSE) return claim;
    const int ask = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ask < 0) return claim;
    ucred holder{};
    socklen_t size = sizeof holder;
    if (connect(ask, reinterpret_cast<const sockaddr*>(&where), length) == 0 &&
        getsockopt(ask, SOL_SOCKET, SO_PEERCRED, &holder, &size) == 0 && holder.pid > 0 && holder.pid != getpid() &&
        SameProgram(holder.pid))
        claim.other_ = static_cast<uint32_t>(holder.pid);
    close(ask);
    return claim;
}

bool BringWindowForward(uint32_t pid) {
    const X11& x = Xlib();
    if (!x.Usable()) return false;
    Display* display = x.openDisplay(nullptr);
    if (!display) return false;
    // A window that goes away meanwhile must not end this process.
    auto previous = x.setErrorHandler(IgnoreXError);
    const Window root = x.defaultRoot(display);
    const Atom pidAtom = x.internAtom(display, "_NET_WM_PID", False);
    const Atom stateAtom = x.internAtom(display, "WM_STATE", False);
    const Found found = FindWindowOf(x, display, root, pid, pidAtom, stateAtom);
    if (found.window != None) {
        // Asked of a window manager, when there is one (restoring a
        // minimised window); done directly as well, for when there is none.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = found.window;
        event.xclient.message_type = x.internAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // asked for by another program on the user's behalf
        event.xclient.data.l[1] = CurrentTime;
        x.sendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        if (found.iconic) x.mapRaised(display, found.window);
        x.raise(display, found.top);
        if (!found.iconic) x.setFocus(display, found.window, RevertToParent, CurrentTime);
        x.sync(display, False);
    }
    x.setErrorHandler(previous);
    x.closeDisplay(display);
    return found.window != None;
}

}  // namespace lumora::platform
