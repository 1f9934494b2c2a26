#!/usr/bin/env python3
"""The installer under Wine with a stand-in WebView2 runtime
(tests/windows/fake_webview2) registered machine-wide under the Program Files
folder of the Wine prefix, on a virtual X display. The program is the
installer as the tests build it: the same, but trusting the unsigned
stand-in after running the real signature check.

Decoys, each a copy of the stand-in and newer than it, that the elevated
installer must neither load nor even open: a per-user registration, and a
machine-wide one of a folder outside Program Files.

Sessions:
- plain: the stand-in plays a whole session; the program ends with 0;
- an old or troubled runtime: the first environment fails and a transparent
  background is refused; the program tries once more, falls back to an
  opaque background, and the session still runs to its end;
- a broken runtime: every web view fails; the program tries once more from a
  new environment, then tells the user (with the cause) and ends with 1;
- a profile in use by other settings (ERROR_INVALID_STATE): no second try.

Usage: check_installer_fake_webview2.py <installer.exe> <stand-in runtime DLL> <dialog_probe.exe> <work folder> <wine prefix>
(run under xvfb-run)
"""

import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_gui  # noqa: E402

EXE, DLL, PROBE, WORK, PREFIX = sys.argv[1:6]
WORK = os.path.abspath(WORK)
CLIENT = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
VERSION = "120.0.2210.91"
RUNTIME = r"C:\Program Files (x86)\Microsoft\EdgeWebView\Application" + "\\" + VERSION
USER_DECOY = r"C:\users\Public\EdgeWebView\Application\121.0.2277.83"
OUTSIDE_DECOY_APPLICATION = r"C:\ProgramData\EdgeWebView\Application"
OUTSIDE_DECOY = OUTSIDE_DECOY_APPLICATION + r"\122.0.2365.52"

check = wine_gui.check


def unix_path(prefix, windows_path):
    assert windows_path[:3].upper() == "C:\\"
    return os.path.join(prefix.drive_c, *windows_path[3:].split("\\"))


def install_copy(prefix, version_folder):
    target = os.path.join(unix_path(prefix, version_folder), "EBWebView", "x64")
    os.makedirs(target, exist_ok=True)
    shutil.copyfile(DLL, os.path.join(target, "EmbeddedBrowserWebView.dll"))


def register(prefix):
    for root in ("HKLM", "HKCU"):
        prefix.reg("delete", root + r"\Software\Microsoft\EdgeUpdate", "/reg:32", "/f")
    for folder in (RUNTIME, USER_DECOY, OUTSIDE_DECOY):
        install_copy(prefix, folder)
    adds = [
        (r"HKLM\Software\Microsoft\EdgeUpdate\ClientState" + "\\" + CLIENT, "EBWebView", RUNTIME),
        (r"HKCU\Software\Microsoft\EdgeUpdate\ClientState" + "\\" + CLIENT, "EBWebView", USER_DECOY),
        (r"HKLM\Software\Microsoft\EdgeUpdate\Clients" + "\\" + CLIENT, "pv", "122.0.2365.52"),
        (r"HKLM\Software\Microsoft\EdgeUpdate\Clients" + "\\" + CLIENT, "location", OUTSIDE_DECOY_APPLICATION),
    ]
    for key, name, value in adds:
        check(prefix.reg("add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/reg:32", "/f") == 0,
              "cannot register %s %s" % (key, name))


def run(prefix, name, faults, locale="en_US"):
    """Runs one session; its exit status, report lines, standard error, and
    the message box if one was shown (then closed with its close button)."""
    print("--", name, flush=True)
    report = os.path.join(WORK, "report-%s.txt" % name)
    stderr_file = os.path.join(WORK, "stderr-%s.txt" % name)
    env = {"LUMORA_FAKE_WEBVIEW2_REPORT": wine_gui.windows_path(report), "LUMORA_FAKE_WEBVIEW2_FAULTS": faults,
           "LC_ALL": locale + ".UTF-8"}
    process = prefix.start([EXE], stderr_file, env=env)
    dialog = None
    try:
        if faults.startswith("controller"):
            dialog = wine_gui.probe_dialog(prefix, PROBE, "lumora-installer.exe")
            if dialog:
                print("   box:", dialog["title"], wine_gui.texts_of(dialog), flush=True)
                close = "关闭" if locale == "zh_CN" else "Close"
                check(wine_gui.click_control(dialog, close), "%s: no close button" % name)
        status = wine_gui.wait(process, 120)
    finally:
        if process.poll() is None:
            process.kill()
    lines = open(report, encoding="utf-8", errors="replace").read().splitlines() if os.path.exists(report) else []
    with open(stderr_file, "rb") as f:
        err = f.read().decode("utf-8", "replace").replace("\r\n", "\n")
    print("   exit status:", status)
    print("   report:", *lines, sep="\n     ")
    print("   stderr:", *err.splitlines(), sep="\n     ")
    return status, lines, err, dialog


def check_runtime_choice(name, lines, err):
    loaded = [l[len("loaded from "):] for l in lines if l.startswith("loaded from ")]
    want = RUNTIME + r"\EBWebView\x64\EmbeddedBrowserWebView.dll"
    check(len(loaded) == 1 and loaded[0].lower() == want.lower(),
          "%s: the runtime loaded from %r, want the machine-wide one under Program Files" % (name, loaded))
    check(re.search(r"skipped the WebView2 runtime in .*121\.0\.2277\.83: it is registered for the user only", err),
          "%s: the per-user registration is not reported as skipped" % name)
    check(re.search(r"skipped the WebView2 runtime in .*122\.0\.2365\.52: its folder is outside the Program Files", err),
          "%s: the registration outside Program Files is not reported as skipped" % name)
    # The real signature check ran on the stand-in and found no signature.
    check(re.search(r"stand-in trust: .*120\.0\.2210\.91.*EmbeddedBrowserWebView\.dll: .*not signed", err),
          "%s: the signature check did not run on the runtime library" % name)
    check(not re.search(r"stand-in trust: .*(121\.0|122\.0)", err), "%s: a decoy's library was opened" % name)


def check_whole_session(name, status, lines):
    check(status == 0, "%s: exit status %r, want 0" % (name, status))
    for line in lines:
        check(not line.startswith("fail"), "%s: %s" % (name, line))
    check("done" in lines, "%s: the session did not run to its end" % name)
    check(any(l.startswith("ok the web view is closed with the window") for l in lines),
          "%s: the web view was not closed" % name)


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    prefix = wine_gui.Prefix(PREFIX)
    try:
        register(prefix)

        status, lines, err, _ = run(prefix, "plain", "")
        check_whole_session("plain", status, lines)
        check_runtime_choice("plain", lines, err)
        check(lines.count("environment 1") == 1 and "environment 2" not in lines, "plain: more than one environment")

        status, lines, err, _ = run(prefix, "troubled", "environment-once,opaque")
        check_whole_session("troubled", status, lines)
        check("environment 2" in lines and "environment 3" not in lines,
              "troubled: the environment was not tried exactly once more")
        check("trying once more" in err, "troubled: the second try is not logged")
        check(any(l == "ok the web view's background falls back to opaque" for l in lines),
              "troubled: no opaque background")

        status, lines, err, dialog = run(prefix, "broken", "controller-always", locale="zh_CN")
        check(lines.count("controller refused 0x80004005") == 2 and "environment 2" in lines
              and "environment 3" not in lines, "broken: not exactly one more try from a new environment")
        check(status == 1, "broken: exit status %r, want 1" % status)
        if check(dialog is not None, "broken: no message box"):
            texts = wine_gui.texts_of(dialog)
            check(any("Microsoft Edge WebView2" in t for t in texts), "broken: the box does not say what is needed")
            check(any(t.startswith("安装程序的常规窗口需要") and "详细信息：failed to create the web view:" in t
                      for t in texts), "broken: the box does not give the cause: %r" % texts)
        check(re.search(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d failed to create the web view: .*$", err, re.M),
              "broken: no report line on standard error")

        status, lines, err, dialog = run(prefix, "profile-in-use", "controller-invalid-state")
        check(lines.count("controller refused 0x8007139F") == 1 and "environment 2" not in lines,
              "profile-in-use: tried again although no new environment can help")
        check(status == 1, "profile-in-use: exit status %r, want 1" % status)
        check(dialog is not None and any("Details: failed to create the web view:" in t for t in wine_gui.texts_of(dialog)),
              "profile-in-use: no message box with the cause")
    finally:
        prefix.stop()
    return wine_gui.summary()


if __name__ == "__main__":
    sys.exit(main())
