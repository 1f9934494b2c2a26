#!/usr/bin/env python3
"""The real lumora-installer.exe where no WebView2 runtime is installed
(Wine has none), on a virtual X display: it shows a message box in the
system's UI language, titled as Lumora's setup, that says in plain words
what is missing and where it can be had, and offers a simple window to
install with (check_installer_native_face.py) or Microsoft's download page; closing the box ends the program with status 1 and one line
on standard error, the local date and time and the error's text; the
download button opens the page in the default browser first.

Usage: check_installer_without_webview2.py <lumora-installer.exe> <dialog_probe.exe> <work folder> <wine prefix>
(run under xvfb-run)
"""

import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_gui  # noqa: E402

EXE, PROBE, WORK, PREFIX = sys.argv[1:5]
WORK = os.path.abspath(WORK)
DOWNLOAD_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/#download-section"

# What the box says in each language, as a Chinese or English reader expects
# it: the product's setup, what is missing, what the simple window does and
# where the component can be had.
TEXTS = {
    "zh_CN": {
        "title": "Lumora 安装程序",
        "heading": "可以使用简易窗口安装 Lumora",
        "body": "安装程序的常规窗口需要 Microsoft Edge WebView2 来显示。这是 Microsoft 提供的免费组件，这台电脑上没有或无法使用。"
                "\n\n简易窗口现在就能安装同样的 Lumora，选项也相同。\n\n如需使用常规窗口，请从 Microsoft 网站"
                "（developer.microsoft.com/microsoft-edge/webview2）获取 WebView2 运行时，然后重新运行安装程序。",
        "download": "从 Microsoft 获取 WebView2",
        "simple": "使用简易窗口安装",
        "close": "关闭",
    },
    "zh_TW": {
        "title": "Lumora 安裝程式",
        "heading": "可以使用簡易視窗安裝 Lumora",
        "body": "安裝程式的一般視窗需要 Microsoft Edge WebView2 來顯示。這是 Microsoft 提供的免費元件，這部電腦上沒有或無法使用。"
                "\n\n簡易視窗現在就能安裝相同的 Lumora，選項也相同。\n\n如需使用一般視窗，請從 Microsoft 網站"
                "（developer.microsoft.com/microsoft-edge/webview2）取得 WebView2 執行階段，然後重新執行安裝程式。",
        "download": "從 Microsoft 取得 WebView2",
        "simple": "使用簡易視窗安裝",
        "close": "關閉",
    },
    "en_US": {
        "title": "Lumora Setup",
        "heading": "Lumora can be installed with a simple window",
        "body": "The installer's usual window is shown by Microsoft Edge WebView2, a free component from Microsoft that is "
                "missing or not working on this computer.\n\nThe simple window installs the same Lumora now, with the "
                "same options.\n\nTo use the usual window, get the WebView2 Runtime from Microsoft's website "
                "(developer.microsoft.com/microsoft-edge/webview2), then run the installer again.",
        "download": "Get WebView2 from Microsoft",
        "simple": "Install with a simple window",
        "close": "Close",
    },
}

check = wine_gui.check


def run_case(prefix, locale, arguments, button, browser_log):
    name = "%s %s, %s" % (locale, arguments or "no arguments", button)
    print("--", name, flush=True)
    want = TEXTS[locale]
    stderr_file = os.path.join(WORK, "stderr-%s.txt" % locale)
    if os.path.exists(browser_log):
        os.remove(browser_log)
    process = prefix.start([EXE] + arguments, stderr_file, env={"LC_ALL": locale + ".UTF-8"})
    try:
        dialog = wine_gui.probe_dialog(prefix, PROBE, "lumora-installer.exe")
        if not check(dialog is not None, "%s: no message box" % name):
            return
        texts = [t.replace("\r\n", "\n") for t in wine_gui.texts_of(dialog)]
        print("   box:", dialog["title"], texts, flush=True)
        check(dialog["title"] == want["title"], "%s: title %r" % (name, dialog["title"]))
        for key in ("heading", "body", "download", "simple", "close"):
            check(want[key] in texts, "%s: no %s %r in %r" % (name, key, want[key], texts))
        # No runtime at all: nothing more to say than that.
        check(not any(word in t for t in texts for word in ("详细信息", "詳細資訊", "Details")),
              "%s: a cause is shown: %r" % (name, texts))
        check(wine_gui.click_control(dialog, want[button]), "%s: no %s button" % (name, button))
        status = wine_gui.wait(process, 60)
    finally:
        if process.poll() is None:
            process.kill()
    check(status == 1, "%s: exit status %r, want 1" % (name, status))
    with open(stderr_file, "rb") as f:
        err = f.read().decode("utf-8", "replace").replace("\r\n", "\n").rstrip("\n")
    check(re.fullmatch(r"\d{4}/[01]\d/[0-3]\d [0-2]\d:[0-5]\d:[0-6]\d [^\n]*WebView2 runtime[^\n]*", err),
          "%s: standard error is not one line of date, time and the missing runtime: %r" % (name, err))
    # The browser is started on its own and may come a moment later.
    deadline = time.monotonic() + (20 if button == "download" else 2)
    while not os.path.exists(browser_log) and time.monotonic() < deadline:
        time.sleep(0.2)
    time.sleep(0.2)
    opened = open(browser_log).read().split() if os.path.exists(browser_log) else []
    if button == "download":
        check(opened == [DOWNLOAD_PAGE], "%s: the browser was given %r" % (name, opened))
    else:
        check(opened == [], "%s: the browser was started with %r" % (name, opened))


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    prefix = wine_gui.Prefix(PREFIX)
    try:
        # The default browser, as Wine starts it: a script that notes the
        # address it is given.
        browser_log = wine_gui.note_browser(prefix, WORK)
        wine_gui.forget_webview2(prefix)

        run_case(prefix, "zh_CN", [], "close", browser_log)
        # Arguments change nothing.
        run_case(prefix, "zh_TW", ["--help", "C:\\some\\path"], "close", browser_log)
        run_case(prefix, "en_US", [], "download", browser_log)
    finally:
        prefix.stop()
    return wine_gui.summary()


if __name__ == "__main__":
    sys.exit(main())
