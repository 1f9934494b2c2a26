#!/usr/bin/env python3
"""The WebKitGTK window of the installer, driven from outside under Xvfb.

Usage: gtk_window_test.py <probe program>

The probe is the installer's own entry point over the test page in
window_page/, which reports what it sees through SetLanguage: the test reads
the stored value back from the sandbox's settings file. Run under an X
server (ctest wraps it in xvfb-run); needs xdotool, xwininfo and xprop.
"""

import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

PROBE = os.path.abspath(sys.argv[1])
WIDTH, HEIGHT = 520, 380
FAILURE_LINE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \S.*$")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=30).stdout


def wait_for(what, predicate, timeout=60.0, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise TimeoutError(what)


def visible_windows():
    return run("xdotool", "search", "--onlyvisible", "--name", "").split()


def geometry(window):
    info = run("xwininfo", "-id", window)
    field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
    return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")


def close_window(window):
    """Sends WM_DELETE_WINDOW, as a window manager's close command does."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window)
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


class Probe:
    """One run of the probe in a sandbox of its own."""

    def __init__(self, env_overrides=None, sandbox=None):
        # A second copy runs in the first one's sandbox, which stays its.
        self.owns_sandbox = sandbox is None
        self.sandbox = sandbox or tempfile.mkdtemp(prefix="lumora-gtk-")
        env = dict(os.environ)
        env.update({
            "LUMORA_SANDBOX": self.sandbox,
            # WebKitGTK as root under Xvfb: no bubblewrap sandbox, no GPU.
            "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "NO_AT_BRIDGE": "1",
        })
        for key, value in (env_overrides or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        # The folder picker opens in the working folder, C:\Games of the sandbox.
        self.games = os.path.join(self.sandbox, "drive_c", "Games")
        os.makedirs(self.games, exist_ok=True)
        settings = os.path.join(self.sandbox, "xdg", "glib-2.0", "settings")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n")
        env.update({"GSETTINGS_BACKEND": "keyfile", "XDG_CONFIG_HOME": os.path.join(self.sandbox, "xdg")})
        self.started = time.monotonic()
        self.process = subprocess.Popen([PROBE], env=env, cwd=self.games, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, errors="replace")
        self.window = None
        # Read from the start: the probe's web processes write to the same
        # pipe, and one that fills stops whoever writes next.
        self.stderr = []
        self.reader = threading.Thread(target=lambda: self.stderr.extend(iter(self.process.stderr.readline, "")),
                                       daemon=True)
        self.reader.start()

    def config(self):
        path = os.path.join(self.sandbox, "drive_c/Users/user/AppData/Local/Lumora/config.json")
        try:
            with open(path, encoding="utf-8") as f:
                return json.load(f).get("language", "")
        except (OSError, ValueError):
            return ""

    def report(self, tag, since=None, timeout=60.0):
        """The page's report of this kind; with `since` (the stored value
        before the action that makes the page report), a newer one."""
        text = wait_for("the page's report " + tag,
                        lambda: (lambda c: c.startswith(tag + ":") and c != since and c)(self.config()), timeout)
        return json.loads(text[len(tag) + 1:])

    def wait_dialog(self):
        pid = str(self.process.pid)
        others = lambda: [w for w in run("xdotool", "search", "--onlyvisible", "--pid", pid).split() if w != self.window]
        dialog = wait_for("the folder picker", others, 20)[0]
        run("xdotool", "windowfocus", dialog)
        time.sleep(0.3)
        return dialog

    def wait_window(self):
        pid = str(self.process.pid)

        def shown():
            if self.process.poll() is not None:
                raise TimeoutError("the window, but the probe ended first with status %s, stderr %r"
                                   % (self.process.returncode, "".join(self.stderr)[-500:]))
            return run("xdotool", "search", "--onlyvisible", "--pid", pid).split()

        self.window = wait_for("the window", shown)[0]
        return time.monotonic() - self.started

    def wait_exit(self, timeout=20.0):
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            check(False, "the probe did not end")
        # What the probe wrote; a web process it leaves behind may hold the pipe open a while longer.
        self.reader.join(5)
        return self.process.returncode, "".join(self.stderr)

    def click(self, x, y, button=1):
        run("xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", str(button))

    def finish(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.owns_sandbox:
            shutil.rmtree(self.sandbox, ignore_errors=True)


def scenario_window_and_page():
    probe = Probe()
    try:
        # The page's script holds its first load for three seconds: the
        # window must not be visible before that has passed.
        shown_after = probe.wait_window()
        check(shown_after >= 3.0, "window shown %.2f s after the start, before the first load finished" % shown_after)

        root = run("xwininfo", "-root")
        screen_w = int(re.search(r"Width:\s+(\d+)", root).group(1))
        screen_h = int(re.search(r"Height:\s+(\d+)", root).group(1))
        x, y, w, h = geometry(probe.window)
        check((w, h) == (WIDTH, HEIGHT), "window size %dx%d" % (w, h))
        check((x, y) == ((screen_w - WIDTH) // 2, (screen_h - HEIGHT) // 2), "window not centred: at %d,%d" % (x, y))
        check(re.search(r"Depth:\s+32\b", run("xwininfo", "-id", probe.window)) is not None,
              "window without an alpha channel")
        normal = run("xprop", "-id", probe.window, "WM_NORMAL_HINTS")
        check("minimum size: %d by %d" % (WIDTH, HEIGHT) in normal and "maximum size: %d by %d" % (WIDTH, HEIGHT) in normal,
              "window resizable: " + normal)
        hints = run("xprop", "-id", probe.window, "_MOTIF_WM_HINTS")
        check(re.search(r"=\s*0x2, 0x0,", hints) is not None, "window decorated: " + hints.strip())
        title = run("xprop", "-id", probe.window, "_NET_WM_NAME").strip()
        check(re.fullmatch(r'_NET_WM_NAME\(UTF8_STRING\) =\s*(""\s*)?', title) is not None, "window title: " + title)

        result = probe.report("probe")
        expected = {
            "path": "C:\\Program Files\\Lumora",       # a call and its reply
            "missing": 404,                           # an asset not in the tree
            "icon": 404,
            "blobType": "image/png",                  # sniffed, served in place
            "blobSize": 68,
            "noSuchMethod": "no method named NoSuchMethod",
            "events": ["install:progress=" + v for v in ("10", "30", "40", "60", "70", "90", "100")],
            "size": [WIDTH, HEIGHT],
            # The fence: no windows, no inline script or eval, no permissions.
            "windowOpen": "refused",
            "inlineScript": "blocked",
            "eval": "blocked",
            "notifications": "denied",
        }
        for key, want in expected.items():
            check(result.get(key) == want, "page saw %s = %r, want %r" % (key, result.get(key), want))
        stayed = probe.report("stayed", timeout=20)
        check(stayed == "lumora://app/", "a navigation elsewhere was not cancelled: the page is at %r" % stayed)
        profile = os.path.join(probe.sandbox, "drive_c/Users/user/AppData/Roaming", os.path.basename(PROBE))
        check(os.path.isdir(profile), "no web view profile folder at " + profile)

        # Zoom stays at 100%: control with plus or with the wheel does nothing.
        run("xdotool", "mousemove", "--window", probe.window, "380", "150")
        run("xdotool", "key", "--window", probe.window, "ctrl+plus", "ctrl+plus")
        run("xdotool", "keydown", "ctrl", "click", "4", "click", "4", "click", "4", "keyup", "ctrl")
        time.sleep(0.5)
        probe.click(380, 150)
        measure = probe.report("measure", timeout=20)
        check(measure["size"] == [WIDTH, HEIGHT] and measure["ratio"] == 1, "page zoomed: %r" % measure)

        # The context menu: none over the background, the edit menu over the
        # text field.
        before = len(visible_windows())
        probe.click(380, 150, 3)
        time.sleep(0.7)
        check(len(visible_windows()) == before, "a menu opened over the background")
        run("xdotool", "key", "Escape")
        probe.click(100, 110, 3)
        time.sleep(0.7)
        check(len(visible_windows()) > before, "no menu over the text field")
        run("xdotool", "key", "Escape")
        time.sleep(0.5)

        # The folder picker: titled, owned by no window; cancelling it fails
        # the call with "cancelled by user", choosing answers the folder.
        probe.click(100, 190)
        dialog = probe.wait_dialog()
        title = run("xprop", "-id", dialog, "_NET_WM_NAME").strip()
        check(title.endswith('= "\u9009\u62e9\u5b89\u88c5\u76ee\u5f55"'), "folder picker title: " + title)
        check("not found" in run("xprop", "-id", dialog, "WM_TRANSIENT_FOR"), "the folder picker has an owner")
        run("xdotool", "key", "Escape")
        check(probe.report("browse", timeout=20) == {"error": "cancelled by user"}, "cancelled folder picker")
        before = probe.config()
        probe.click(100, 190)
        probe.wait_dialog()
        run("xdotool", "key", "alt+o")  # its "Open" button, on the folder it shows
        check(probe.report("browse", since=before, timeout=20) == {"folder": "C:\\Games"}, "chosen folder")

        # Dragging the marked strip moves the window with the pointer.
        x0, y0, _, _ = geometry(probe.window)
        run("xdotool", "mousemove", "--window", probe.window, "100", "30", "mousedown", "1")
        for _ in range(8):
            time.sleep(0.05)
            run("xdotool", "mousemove_relative", "--", "10", "6")
        time.sleep(0.2)
        run("xdotool", "mouseup", "1")
        time.sleep(0.3)
        x1, y1, _, _ = geometry(probe.window)
        check(x1 - x0 >= 30 and y1 - y0 >= 18, "drag moved the window from %d,%d to %d,%d" % (x0, y0, x1, y1))

        # A click on the page's quit element ends the program with status 0.
        probe.click(260, 320)
        status, stderr = probe.wait_exit()
        check(status == 0, "quit from the page: exit status %s, stderr %r" % (status, stderr[-500:]))
    finally:
        probe.finish()


def scenario_system_close():
    probe = Probe()
    try:
        probe.wait_window()
        close_window(probe.window)
        status, stderr = probe.wait_exit()
        check(status == 0, "system close: exit status %s, stderr %r" % (status, stderr[-500:]))
    finally:
        probe.finish()


def scenario_close_during_install():
    """The system's close command while the page's install runs: the window
    stays until the install has ended, then the program ends with status 0."""
    probe = Probe()
    try:
        probe.wait_window()
        program = os.path.join(probe.sandbox, "drive_c", "Program Files", "Lumora", "Lumora.exe")
        # In place, with a second's pause before the install ends.
        wait_for("the product's files", lambda: os.path.exists(program), 30, 0.02)
        close_window(probe.window)
        time.sleep(0.3)
        check(probe.process.poll() is None and probe.window in visible_windows(),
              "the window closed while the install ran")
        status, stderr = probe.wait_exit()
        check(status == 0, "close during the install: exit status %s, stderr %r" % (status, stderr[-500:]))
        logs = os.path.join(probe.sandbox, "drive_c/Users/user/AppData/Local/Lumora/logs")
        text = "".join(open(os.path.join(logs, f), encoding="utf-8", errors="replace").read()
                       for f in (os.listdir(logs) if os.path.isdir(logs) else []))
        check("[INFO] installed to C:\\Program Files\\Lumora" in text, "the install did not end: log %r" % text[-500:])
    finally:
        probe.finish()


def scenario_web_view_fails():
    probe = Probe()
    try:
        probe.wait_window()
        probe.report("probe")  # the page is fully up, its web process long started
        children = run("pgrep", "-P", str(probe.process.pid), "WebKitWebProces").split()
        if check(children, "no web process found"):
            for pid in children:
                os.kill(int(pid), signal.SIGKILL)
        status, stderr = probe.wait_exit()
        lines = stderr.strip().splitlines()
        check(status == 1, "web process killed: exit status %s" % status)
        check(lines and FAILURE_LINE.match(lines[-1]), "web process killed: stderr %r" % stderr[-500:])
    finally:
        probe.finish()


def stacking():
    """The X windows on the screen, the front one first."""
    return [int(w, 16) for w in re.findall(r"^\s+(0x[0-9a-f]+)", run("xwininfo", "-root", "-children"), re.M)]


def scenario_second_copy():
    """A second copy started while the first runs (in the same session and
    sandbox) brings the first one's window to the front and ends with 0 at
    once, without a window of its own."""
    first = Probe()
    other = None
    second = None
    try:
        first.wait_window()
        # Another program's window in front of the first copy's.
        other = subprocess.Popen(["xmessage", "-name", "lumora-other", "in front"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        front = wait_for("the other window", lambda: [int(w) for w in run(
            "xdotool", "search", "--onlyvisible", "--name", "^lumora-other$").split()])[0]
        wait_for("the other window in front", lambda: stacking().index(front) < stacking().index(int(first.window)))

        second = Probe(sandbox=first.sandbox)
        started = time.monotonic()
        own = set()
        while second.process.poll() is None and time.monotonic() - started < 15:
            own.update(run("xdotool", "search", "--onlyvisible", "--pid", str(second.process.pid)).split())
            time.sleep(0.1)
        status, stderr = second.wait_exit(5)
        check(status == 0, "second copy: exit status %s, stderr %r" % (status, stderr[-500:]))
        check(time.monotonic() - started < 10, "second copy: it did not end at once")
        order = stacking()
        check(order.index(int(first.window)) < order.index(front), "second copy: the first one's window is not in front")
        check(not own, "second copy: it showed windows of its own: %r" % sorted(own))
        check(first.process.poll() is None, "second copy: the first one ended")
    finally:
        if second:
            second.finish()
        if other:
            other.kill()
            other.wait()
        first.finish()


def scenario_no_display():
    probe = Probe({"DISPLAY": None, "WAYLAND_DISPLAY": None})
    try:
        status, stderr = probe.wait_exit()
        check(status == 1, "no display: exit status %s" % status)
        check(FAILURE_LINE.match(stderr.strip()) is not None, "no display: stderr %r" % stderr)
    finally:
        probe.finish()


def main():
    for scenario in (scenario_window_and_page, scenario_system_close, scenario_close_during_install,
                     scenario_web_view_fails, scenario_second_copy, scenario_no_display):
        print("--", scenario.__name__, flush=True)
        try:
            scenario()
        except TimeoutError as e:
            check(False, "%s: timed out waiting for %s" % (scenario.__name__, e))
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
