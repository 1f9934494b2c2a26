#!/usr/bin/env python3
"""The real lumora-installer.exe and the session it starts in, under Wine on
a virtual X display (Wine has no WebView2 runtime, so the first copy shows
its notice window):

- a second copy started while the first one runs brings the first one's
  window to the front and ends with status 0 at once, without a window of
  its own;
- started on a window station that no one can see, the installer ends at
  once with status 1 and one line on standard error.

Usage: check_installer_session.py <lumora-installer.exe> <dialog_probe.exe> <hidden_station_run.exe>
       <foreground_probe.exe> <work folder> <wine prefix>
(run under xvfb-run)
"""

import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_gui  # noqa: E402

EXE, PROBE, HIDDEN, FOREGROUND, WORK, PREFIX = sys.argv[1:7]
WORK = os.path.abspath(WORK)
check = wine_gui.check


def xdotool(*args):
    result = subprocess.run(["xdotool"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
    return result.stdout.decode("utf-8", "replace").strip()


def windows_named(title):
    return [w for w in xdotool("search", "--onlyvisible", "--name", "^%s$" % re.escape(title)).split() if w]


def second_copy(prefix):
    print("-- a second copy", flush=True)
    first = prefix.start([EXE], os.path.join(WORK, "first.txt"), env={"LC_ALL": "en_US.UTF-8"})
    other = None
    try:
        dialog = wine_gui.probe_dialog(prefix, PROBE, "lumora-installer.exe")
        if not check(dialog is not None, "the first copy shows no window"):
            return
        title = dialog["title"]
        check(len(windows_named(title)) == 1, "not one window titled %r" % title)
        # Another program's window is in front when the second copy starts.
        # Without a window manager Wine moves no X focus: the front window
        # is the one Wine keeps as the desktop's foreground window.
        other = prefix.start(["notepad.exe"], os.path.join(WORK, "notepad.txt"))
        deadline = time.monotonic() + 30
        front = ""
        while time.monotonic() < deadline:
            front = prefix.wine([FOREGROUND], timeout=60)[1].strip()
            if "Notepad" in front:
                break
            time.sleep(0.5)
        check("Notepad" in front, "notepad is not in front: %r" % front)

        started = time.monotonic()
        status, _ = prefix.wine([EXE], timeout=60, env={"LC_ALL": "en_US.UTF-8"})
        took = time.monotonic() - started
        check(status == 0, "the second copy ended with %r, want 0" % status)
        check(took < 20, "the second copy took %.1f s" % took)
        check(len(windows_named(title)) == 1, "the second copy showed a window of its own")
        front = prefix.wine([FOREGROUND], timeout=60)[1].strip()
        check(front == title, "the first copy's window is not in front: %r is" % front)
        check(first.poll() is None, "the first copy ended")
        # Notepad's window may lie over the notice's buttons: it goes first.
        other.kill()
        other.wait()
        time.sleep(1)
        check(wine_gui.click_control(dialog, "Close"), "no Close button")
        check(wine_gui.wait(first, 60) == 1, "the first copy did not end with 1 on Close")
    finally:
        if other is not None and other.poll() is None:
            other.kill()
            other.wait()
        if first.poll() is None:
            first.kill()


def hidden_station(prefix):
    print("-- no visible desktop", flush=True)
    err_file = os.path.join(WORK, "hidden.txt")
    started = time.monotonic()
    with open(err_file, "wb") as err:
        result = subprocess.run([wine_gui.WINE, HIDDEN, wine_gui.windows_path(EXE)], env=prefix.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err, timeout=120)
    took = time.monotonic() - started
    with open(err_file, "rb") as f:
        lines = [l for l in f.read().decode("utf-8", "replace").replace("\r\n", "\n").split("\n") if l]
    check(result.returncode == 1, "exit status %r, want 1" % result.returncode)
    check(took < 30, "took %.1f s" % took)
    check(len(lines) == 1 and re.fullmatch(r"\d{4}/[01]\d/[0-3]\d [0-2]\d:[0-5]\d:[0-6]\d no interactive desktop: .*",
                                          lines[0]) is not None,
          "standard error is not one line about the missing desktop: %r" % lines)


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    prefix = wine_gui.Prefix(PREFIX)
    try:
        prefix.reg("delete", r"HKLM\Software\Microsoft\EdgeUpdate", "/reg:32", "/f")
        prefix.reg("delete", r"HKCU\Software\Microsoft\EdgeUpdate", "/reg:32", "/f")
        second_copy(prefix)
        hidden_station(prefix)
    finally:
        prefix.stop()
    return wine_gui.summary()


if __name__ == "__main__":
    sys.exit(main())
