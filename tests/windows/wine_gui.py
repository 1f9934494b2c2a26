"""Running the Windows build's programs under Wine on a virtual X display,
for the tests that look at and click on what they show.

Each test keeps a Wine prefix of its own: registrations made there reach no
other test, and its Wine processes talk to this test's X display only. The
caller runs under xvfb-run, so DISPLAY names a display of its own.
"""

import json
import os
import shutil
import stat
import subprocess
import time

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"

failures = []


def check(condition, message):
    """Notes a failed check and goes on."""
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


def summary():
    """The exit status of the test: 1 after any failed check."""
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("all passed")
    return 0


class Prefix:
    def __init__(self, path):
        self.path = os.path.abspath(path)
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": self.path,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        })
        for tool in (WINE, WINESERVER, "xdotool"):
            if not shutil.which(tool):
                raise RuntimeError("missing " + tool)
        if not os.environ.get("DISPLAY"):
            raise RuntimeError("no X display: run under xvfb-run")
        if not os.path.isfile(os.path.join(self.path, "system.reg")):
            os.makedirs(os.path.dirname(self.path), exist_ok=True)
            self.wine(["wineboot", "-i"], timeout=300)
            subprocess.run([WINESERVER, "-w"], env=self.env, timeout=300)

    @property
    def drive_c(self):
        return os.path.join(self.path, "drive_c")

    def wine(self, args, timeout=60, env=None):
        """Runs a program to its end; its exit status and standard output."""
        result = subprocess.run([WINE] + list(args), env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout)
        return result.returncode, result.stdout.decode("utf-8", "replace")

    def reg(self, *args):
        status, _ = self.wine(["reg"] + list(args))
        return status

    def start(self, args, stderr_file, env=None):
        """Starts a program without waiting; its standard error goes to a file
        (Wine's background processes inherit pipes and may outlive it)."""
        self.bring_up()
        err = open(stderr_file, "wb")
        try:
            return subprocess.Popen([WINE] + list(args), env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err)
        finally:
            err.close()

    def bring_up(self):
        """Starts Wine's server, kept until stop(), and its own background
        processes (services, device drivers) with no output of ours: they
        take the standard handles of the program whose start brings them up,
        and would write their own crash reports into its standard error."""
        subprocess.run([WINESERVER, "-p"], env=self.env, stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run([WINE, "cmd", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    def stop(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL, timeout=60)


def note_browser(prefix, work):
    """Makes the prefix's default browser a script that notes each address it
    is given, one a line, in a file of `work`, whose path it returns."""
    log = os.path.join(work, "browser.txt")
    browser = os.path.join(work, "browser.sh")
    with open(browser, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' % log)
    os.chmod(browser, os.stat(browser).st_mode | stat.S_IEXEC)
    check(prefix.reg("add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/t", "REG_SZ",
                     "/d", browser, "/f") == 0, "cannot set the browser")
    return log


def forget_webview2(prefix):
    """No WebView2 runtime registered anywhere in the prefix."""
    prefix.reg("delete", r"HKLM\Software\Microsoft\EdgeUpdate", "/reg:32", "/f")
    prefix.reg("delete", r"HKCU\Software\Microsoft\EdgeUpdate", "/reg:32", "/f")


def windows_path(unix_path):
    """Wine's name for a file of this machine (drive Z:)."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def probe_dialog(prefix, probe_exe, program, seconds=60, showing=None):
    """The message box `program` shows: {"title", "controls"}, or None. With
    `showing`, the one that shows a control with this text (or this title)."""
    args = [probe_exe, program, str(seconds)]
    if showing is not None:
        args.append(showing.encode("utf-8").hex())
    status, out = prefix.wine(args, timeout=seconds + 60)
    if status != 0:
        return None
    return json.loads(out.strip())


def texts_of(dialog):
    return [c["text"] for c in dialog["controls"]]


def click_control(dialog, text):
    """Clicks the middle of the control with this text with the X pointer."""
    for control in dialog["controls"]:
        if control["text"] == text:
            left, top, right, bottom = control["rect"]
            x, y = (left + right) // 2, (top + bottom) // 2
            subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True, timeout=30)
            time.sleep(0.2)
            subprocess.run(["xdotool", "click", "1"], check=True, timeout=30)
            return True
    return False


def wait(process, seconds):
    try:
        return process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None
