#!/usr/bin/env python3
"""The real lumora-installer.exe where no WebView2 runtime is installed (Wine
has none), on a virtual X display, through its simple window: the notice's
default choice opens a native dialog that installs with the same service as
the page. Driven with the X pointer, in the page's languages:

- the stored language wins over the system's; closing on the form writes
  nothing and ends with status 1; the agreement link opens the agreement
  page; without the agreement nothing is installed;
- an install with the defaults: the folder holds the payload's files byte
  for byte, the Uninstall key its 17 values, the Desktop the shortcut, the
  log the line of the install; the settings hold the language shown (the
  system's); "start" ends the installer with status 0;
- a folder holding a link: the failure names the folder, nothing changes;
  Back brings the form again as it was (the folder, the ticks), Open log and
  Close are offered; status 1;
- an install over the last one, closed on its outcome: status 0;
- an install while another program holds a file: the window says it waits
  for that file, then the install ends well.

A running product that cannot be stopped is not tried: Wine ends any process
of its prefix.

Usage: check_installer_native_face.py <lumora-installer.exe> <dialog_probe.exe> <payload.zip> <site address>
                                      <work folder> <wine prefix> <file_holder.exe>
(run under xvfb-run)
"""

import datetime
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_gui  # noqa: E402

EXE, PROBE, PAYLOAD, SITE, WORK, PREFIX, HOLDER = sys.argv[1:8]
WORK = os.path.abspath(WORK)
PROGRAM = "lumora-installer.exe"
FOLDER = "C:\\Program Files\\Lumora"
AGREEMENT = re.match(r"https://[^/]+", SITE).group(0) + "/agree/user.html"

# The page's catalogue, and the simple window's own texts, as a reader of
# each language expects them.
CATALOGUE = json.load(open(os.path.join(os.path.dirname(__file__), "..", "..", "frontend", "src", "i18n",
                                        "messages.json"), encoding="utf-8"))
OWN = {
    "zh": {"simple": "使用简易窗口安装", "form": "安装 Lumora", "change": "更改…",
           "progress": "正在安装 Lumora，请稍候"},
    "tw": {"simple": "使用簡易視窗安裝", "form": "安裝 Lumora", "change": "變更…",
           "progress": "正在安裝 Lumora，請稍候"},
    "en": {"simple": "Install with a simple window", "form": "Install Lumora", "change": "Change…",
           "progress": "Please wait while Lumora is being installed"},
}

check = wine_gui.check


def texts(language):
    return dict(CATALOGUE[language], **OWN[language])


class Machine:
    """The prefix's folders and registry as the installer sees them."""

    def __init__(self, prefix):
        self.prefix = prefix
        users = os.path.join(prefix.drive_c, "users")
        user = next(u for u in sorted(os.listdir(users)) if u != "Public")
        self.profile = os.path.join(users, user)
        self.install = os.path.join(prefix.drive_c, "Program Files", "Lumora")
        self.user_folder = os.path.join(self.profile, "AppData", "Local", "Lumora")
        self.config = os.path.join(self.user_folder, "config.json")
        self.logs = os.path.join(self.user_folder, "logs")
        # A Desktop of the prefix's own, not the home folder Wine links it to.
        self.desktop = os.path.join(self.profile, "Desktop")
        if os.path.islink(self.desktop):
            os.remove(self.desktop)
        os.makedirs(self.desktop, exist_ok=True)
        self.shortcut = os.path.join(self.desktop, "Lumora.lnk")

    def stored_language(self):
        """The language in the settings file, or None without one."""
        if not os.path.exists(self.config):
            return None
        return json.load(open(self.config, encoding="utf-8")).get("language")

    def forget_language(self):
        if os.path.exists(self.config):
            os.remove(self.config)

    def uninstall_values(self):
        status, out = self.prefix.wine(["reg", "query", r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumora"])
        if status != 0:
            return None
        values = {}
        for line in out.replace("\r\n", "\n").split("\n"):
            m = re.match(r"^\s+(\S+)\s+(REG_\w+)\s*(.*)$", line)
            if m:
                values[m.group(1)] = (m.group(2), m.group(3))
        return values

    def forget(self):
        """No install, no settings, no logs, no shortcut."""
        for folder in (self.install, self.user_folder):
            shutil.rmtree(folder, ignore_errors=True)
        if os.path.lexists(self.shortcut):
            os.remove(self.shortcut)
        self.prefix.reg("delete", r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumora", "/f")

    def snapshot(self, *folders):
        """Every entry below the folders: links by target, files by content."""
        seen = {}
        for top in folders:
            for root, dirs, files in os.walk(top):
                for name in dirs + files:
                    path = os.path.join(root, name)
                    if os.path.islink(path):
                        seen[path] = "link " + os.readlink(path)
                    elif os.path.isfile(path):
                        seen[path] = hashlib.sha256(open(path, "rb").read()).hexdigest()
                    else:
                        seen[path] = "folder"
        return seen


class Run:
    """One start of the installer, with the pointer on its windows."""

    def __init__(self, prefix, name, locale):
        self.prefix, self.name, self.locale = prefix, name, locale
        self.stderr = os.path.join(WORK, "stderr-%s.txt" % name)
        self.process = prefix.start([EXE], self.stderr, env={"LC_ALL": locale + ".UTF-8"})
        self.status = None

    def dialog(self, showing, seconds=60):
        found = wine_gui.probe_dialog(self.prefix, PROBE, PROGRAM, seconds, showing)
        check(found is not None, "%s: no window showing %r" % (self.name, showing))
        return found

    def watch(self, showing, seconds=60):
        """A probe started now, for a window that comes and goes quickly."""
        out = open(os.path.join(WORK, "probe.txt"), "wb")
        marks = os.path.join(WORK, "probe-looking.txt")
        err = open(marks, "wb")
        probe = subprocess.Popen([wine_gui.WINE, PROBE, PROGRAM, str(seconds), showing.encode("utf-8").hex()],
                                 env=self.prefix.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        out.close()
        err.close()
        # The probe is looking before the window changes: a loaded machine
        # may take seconds to start it.
        deadline = time.monotonic() + 60
        while b"looking" not in open(marks, "rb").read() and probe.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)

        def result():
            status = wine_gui.wait(probe, seconds + 30)
            text = open(os.path.join(WORK, "probe.txt"), "rb").read().decode("utf-8", "replace").strip()
            ok = check(status == 0, "%s: no window showing %r" % (self.name, showing))
            return json.loads(text) if ok else None
        return result

    def click(self, dialog, text):
        return check(dialog is not None and wine_gui.click_control(dialog, text),
                     "%s: no control %r to click" % (self.name, text))

    def end(self, want_status, seconds=60):
        self.status = wine_gui.wait(self.process, seconds)
        check(self.status == want_status, "%s: exit status %r, want %r" % (self.name, self.status, want_status))
        with open(self.stderr, "rb") as f:
            err = f.read().decode("utf-8", "replace").replace("\r\n", "\n")
        failures = [line for line in err.split("\n") if re.match(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ", line)]
        if want_status == 1:
            check(len(failures) == 1 and "WebView2 runtime" in failures[0],
                  "%s: standard error does not report the missing runtime once: %r" % (self.name, err))
        else:
            check(failures == [], "%s: a failure is reported: %r" % (self.name, err))


def open_form(run, language):
    """Chooses the simple window on the notice; the form, its texts checked."""
    want = texts(language)
    notice = run.dialog(want["simple"])
    if notice is None:
        return None
    run.click(notice, want["simple"])
    form = run.dialog(want["form"])
    if form is None:
        return None
    shown = wine_gui.texts_of(form)
    print("   form:", form["title"], shown, flush=True)
    check(form["title"] == "Lumora", "%s: title %r" % (run.name, form["title"]))
    link = want["userAgreement"].strip()
    for text in (want["form"], FOLDER, want["change"], want["createShortcut"], want["agree"], want["quickInstall"],
                 want["close"]):
        check(text in shown, "%s: the form lacks %r: %r" % (run.name, text, shown))
    check("<a>%s</a>" % link in shown, "%s: no agreement link %r in %r" % (run.name, link, shown))
    return form


def install(run, language, form, watch=True):
    """Presses install on the form; the progress, its texts checked unless
    it is too brief to be seen."""
    want = texts(language)
    if not watch:
        run.click(form, want["quickInstall"])
        return
    progress = run.watch(want["progress"])
    run.click(form, want["quickInstall"])
    seen = progress()
    if seen is not None:
        shown = wine_gui.texts_of(seen)
        print("   progress:", shown, flush=True)
        check(want["installing"] in shown, "%s: no %r under the bar: %r" % (run.name, want["installing"], shown))
        check(any(c["class"] == "msctls_progress32" for c in seen["controls"]), "%s: no progress bar" % run.name)
        for text in (want["quickInstall"], want["close"]):
            check(text not in shown, "%s: %r offered while installing" % (run.name, text))


def outcome(run, language, heading, buttons):
    want = texts(language)
    seen = run.dialog(want[heading])
    if seen is None:
        return None
    shown = wine_gui.texts_of(seen)
    print("   outcome:", shown, flush=True)
    for key in buttons:
        check(want[key] in shown, "%s: the outcome lacks %r: %r" % (run.name, want[key], shown))
    return seen


def close_on_form(prefix, machine, browser_log):
    """The stored language over the system's; the agreement link; no install
    without the agreement; closing: nothing written, status 1."""
    print("-- en_US with tw stored: link, no agreement, close", flush=True)
    machine.forget()
    os.makedirs(machine.user_folder)
    stored = b'{"language":"tw"}'
    with open(machine.config, "wb") as f:
        f.write(stored)
    before = machine.snapshot(machine.profile, os.path.join(prefix.drive_c, "Program Files"))
    if os.path.exists(browser_log):
        os.remove(browser_log)
    run = Run(prefix, "close-on-form", "en_US")
    try:
        form = open_form(run, "tw")
        want = texts("tw")
        if form:
            link = next((c for c in form["controls"] if want["userAgreement"] in c["text"]), None)
            if check(link is not None, "close-on-form: no link control"):
                wine_gui.click_control(form, link["text"])
            deadline = time.monotonic() + 20
            while not os.path.exists(browser_log) and time.monotonic() < deadline:
                time.sleep(0.2)
            time.sleep(0.3)
            opened = open(browser_log).read().split() if os.path.exists(browser_log) else []
            check(opened == [AGREEMENT], "close-on-form: the browser was given %r" % opened)
            # The agreement's tick box off: install only warns.
            run.click(form, want["agree"])
            run.click(form, want["quickInstall"])
            warned = run.dialog(want["agreeTerms"], 20)
            check(warned is not None and want["form"] in wine_gui.texts_of(warned),
                  "close-on-form: not on the form after install without the agreement")
            run.click(form, want["close"])
        run.end(1)
    finally:
        if run.process.poll() is None:
            run.process.kill()
    after = machine.snapshot(machine.profile, os.path.join(prefix.drive_c, "Program Files"))
    check(after == before, "close-on-form: files changed: %r" % sorted(set(after.items()) ^ set(before.items())))
    check(machine.uninstall_values() is None, "close-on-form: the Uninstall key was written")


def install_with_defaults(prefix, machine):
    print("-- zh_CN: install with the defaults, start", flush=True)
    machine.forget()
    run = Run(prefix, "install", "zh_CN")
    try:
        form = open_form(run, "zh")
        if form:
            install(run, "zh", form)
            done = outcome(run, "zh", "installSuccess", ("startUse",))
            run.click(done, texts("zh")["startUse"])
        run.end(0)
    finally:
        if run.process.poll() is None:
            run.process.kill()

    # The payload's files, byte for byte, and the install record beside them.
    with zipfile.ZipFile(PAYLOAD) as archive:
        want = {n.rstrip("/").replace("/", os.sep): (None if n.endswith("/") else archive.read(n))
                for n in archive.namelist()}
    have = {}
    for root, dirs, files in os.walk(machine.install):
        for name in dirs:
            have[os.path.relpath(os.path.join(root, name), machine.install)] = None
        for name in files:
            path = os.path.join(root, name)
            have[os.path.relpath(path, machine.install)] = open(path, "rb").read()
    check(have.pop(".lumora-install.json", None) is not None, "install: no install record")
    # Folders the archive implies without naming them.
    for name in list(have):
        if have[name] is None and name not in want:
            want[name] = None
    check(sorted(have) == sorted(want), "install: files %r, want %r" % (sorted(have), sorted(want)))
    for name, data in want.items():
        if data is not None:
            check(have.get(name) == data, "install: %s differs from the payload's" % name)

    uninstaller = '"%s\\lumora-uninstaller.exe"' % FOLDER
    expected = {
        "DisplayName": ("REG_SZ", "Lumora"),
        "Publisher": ("REG_SZ", "Veltrano"),
        "DisplayVersion": ("REG_SZ", "1.0.0"),
        "InstallDate": ("REG_SZ", datetime.date.today().strftime("%Y%m%d")),
        "InstallLocation": ("REG_SZ", FOLDER),
        "UninstallString": ("REG_SZ", uninstaller),
        "QuietUninstallString": ("REG_SZ", uninstaller + " --quiet"),
        "EstimatedSize": ("REG_DWORD", "0xcc6a"),
        "DisplayIcon": ("REG_SZ", '"%s\\Lumora.exe"' % FOLDER),
        "NoModify": ("REG_DWORD", "0x1"),
        "NoRepair": ("REG_DWORD", "0x1"),
        "URLInfoAbout": ("REG_SZ", SITE),
        "URLUpdateInfo": ("REG_SZ", SITE),
        "SystemComponent": ("REG_DWORD", "0x0"),
        "IsMinorUpgrade": ("REG_DWORD", "0x0"),
        "IsVersionChecked": ("REG_DWORD", "0x0"),
        "InstallSource": ("REG_SZ", "C:\\Program Files"),
    }
    values = machine.uninstall_values() or {}
    check(values == expected, "install: Uninstall key %r, want %r" % (values, expected))

    info = subprocess.run(["lnkinfo", machine.shortcut], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=30).stdout.decode("utf-8", "replace") if os.path.exists(machine.shortcut) else ""
    check(FOLDER + "\\Lumora.exe" in info, "install: the shortcut does not start Lumora.exe: %r" % info)

    logs = "".join(open(os.path.join(machine.logs, n), encoding="utf-8", errors="replace").read()
                   for n in sorted(os.listdir(machine.logs))) if os.path.isdir(machine.logs) else ""
    check(re.search(r"\[INFO\] installed to %s\r?\n" % re.escape(FOLDER), logs),
          "install: no log line of the install: %r" % logs)
    check(machine.stored_language() == "zh", "install: stored language %r, want the one shown" % machine.stored_language())


def checked(dialog, text):
    control = next((c for c in dialog["controls"] if c["text"] == text), None) if dialog else None
    return control.get("checked") if control else None


def folder_with_link(prefix, machine):
    print("-- zh_TW, nothing stored: a folder holding a link, Back, close", flush=True)
    machine.forget_language()
    victim = os.path.join(prefix.drive_c, "victim")
    shutil.rmtree(victim, ignore_errors=True)
    os.makedirs(victim)
    with open(os.path.join(victim, "keep.txt"), "w") as f:
        f.write("keep")
    os.symlink(victim, os.path.join(machine.install, "extra"))
    before = machine.snapshot(machine.install, victim, machine.desktop)
    values = machine.uninstall_values()
    run = Run(prefix, "link", "zh_TW")
    want = texts("tw")
    try:
        form = open_form(run, "tw")
        if form:
            # No shortcut this time: Back must bring that back too.
            run.click(form, want["createShortcut"])
            # The link is refused before anything is done: no progress to see.
            install(run, "tw", form, watch=False)
            failed = outcome(run, "tw", "installFail", ("back", "openLog", "close"))
            if failed:
                shown = wine_gui.texts_of(failed)
                reason = want["failFolderUnusableNamed"].replace("{folder}", FOLDER)
                check(reason in shown, "link: no reason %r in %r" % (reason, shown))
                check(want["startUse"] not in shown, "link: start offered after failure")
                run.click(failed, want["back"])
                again = run.dialog(want["form"], 20)
                if again:
                    shown = wine_gui.texts_of(again)
                    print("   back:", shown, flush=True)
                    check(FOLDER in shown and want["quickInstall"] in shown, "link: Back shows no form: %r" % shown)
                    check(reason not in shown, "link: the reason stays on the form")
                    check(checked(again, want["createShortcut"]) == 0, "link: the shortcut tick came back ticked")
                    check(checked(again, want["agree"]) == 1, "link: the agreement tick was lost")
                    run.click(again, want["close"])
        run.end(1)
    finally:
        if run.process.poll() is None:
            run.process.kill()
    after = machine.snapshot(machine.install, victim, machine.desktop)
    check(after == before, "link: files changed: %r" % sorted(set(after.items()) ^ set(before.items())))
    check(machine.uninstall_values() == values, "link: the Uninstall key changed")
    check(machine.stored_language() == "tw", "link: stored language %r, want the system's" % machine.stored_language())
    os.remove(os.path.join(machine.install, "extra"))


def install_again(prefix, machine):
    print("-- en_US, nothing stored: install over the last one, close", flush=True)
    machine.forget_language()
    run = Run(prefix, "again", "en_US")
    try:
        form = open_form(run, "en")
        if form:
            install(run, "en", form)
            done = outcome(run, "en", "installSuccess", ("startUse", "close"))
            run.click(done, texts("en")["close"])
        run.end(0)
    finally:
        if run.process.poll() is None:
            run.process.kill()
    check(os.path.isfile(os.path.join(machine.install, "Lumora.exe")), "again: no Lumora.exe")
    check(machine.stored_language() == "en", "again: stored language %r" % machine.stored_language())


def wait_for_held_file(prefix, machine):
    """Another program holds the main program for a while: the window says
    which file it waits for (Wine cannot say which program), then ends well."""
    print("-- en stored: install while a file is held", flush=True)
    # A file of the user's: the install goes in place, file by file.
    with open(os.path.join(machine.install, "notes.txt"), "w") as f:
        f.write("mine")
    ready = os.path.join(WORK, "held-ready")
    if os.path.exists(ready):
        os.remove(ready)
    # Held until the wait has been seen, then let go by ending the holder.
    holder = prefix.start([HOLDER, FOLDER + "\\Lumora.exe", "-1", wine_gui.windows_path(ready)],
                          os.path.join(WORK, "holder.txt"))
    deadline = time.monotonic() + 30
    while not os.path.exists(ready) and time.monotonic() < deadline:
        time.sleep(0.1)
    check(os.path.exists(ready), "held: the holder does not hold the file")
    run = Run(prefix, "held", "zh_CN")
    want = texts("en")
    try:
        form = open_form(run, "en")
        if form:
            waiting = run.watch(want["waitFilesInUse"].replace("{file}", FOLDER + "\\Lumora.exe"), 40)
            run.click(form, want["quickInstall"])
            seen = waiting()
            holder.kill()
            if seen is not None:
                shown = wine_gui.texts_of(seen)
                print("   waiting:", shown, flush=True)
                check(want["installing"] in shown, "held: the wait is not told under the bar: %r" % shown)
            done = outcome(run, "en", "installSuccess", ("startUse", "close"))
            run.click(done, want["close"])
        run.end(0)
    finally:
        if run.process.poll() is None:
            run.process.kill()
        if holder.poll() is None:
            holder.kill()
        holder.wait()


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    prefix = wine_gui.Prefix(PREFIX)
    machine = None
    try:
        wine_gui.forget_webview2(prefix)
        browser_log = wine_gui.note_browser(prefix, WORK)
        machine = Machine(prefix)

        close_on_form(prefix, machine, browser_log)
        install_with_defaults(prefix, machine)
        folder_with_link(prefix, machine)
        install_again(prefix, machine)
        wait_for_held_file(prefix, machine)
    finally:
        # No install left in the prefix, whatever happened here.
        if machine:
            machine.forget()
        prefix.stop()
    return wine_gui.summary()


if __name__ == "__main__":
    sys.exit(main())
