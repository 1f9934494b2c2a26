#!/usr/bin/env python3
"""The real lumora-installer.exe started from a folder a standard user can
write to (a download folder) where that user has put libraries with the
names of system libraries the installer and the libraries it loads use, and
the real lumora-uninstaller.exe of an install in a folder such a user could
write to, with the same libraries beside it. Wine is told to prefer
libraries beside the program (native first), as Windows searches; neither
program may load any of them up to its first window: none leaves its mark.
A control program in the same folder that loads by name with the default
search does load them, which shows the plant works.

Usage: check_installer_planted_dlls.py <lumora-installer.exe> <planted.dll>
       <plain_loader.exe> <dialog_probe.exe> <lumora-uninstaller.exe>
       <work folder> <wine prefix>
(run under xvfb-run)
"""

import glob
import json
import os
import shutil
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_gui  # noqa: E402

EXE, PLANTED, LOADER, PROBE, UNINSTALLER, WORK, PREFIX = sys.argv[1:8]
WORK = os.path.abspath(WORK)
check = wine_gui.check

# System libraries that are not KnownDLLs (so Windows would look beside the
# program for them) and that a windowed program like this one, or the
# system's libraries it loads, load: some late and by a search of their own
# (Wine's uxtheme.dll loads msimg32.dll so).
NAMES = ["version", "uxtheme", "msimg32", "dwmapi", "comctl32", "winmm", "userenv", "propsys", "cryptbase",
         "cryptsp", "rsaenh", "dbghelp", "profapi", "wtsapi32", "winhttp", "textinputframework", "iertutil",
         "edputil", "WebView2Loader"]


def plant(folder):
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    for name in NAMES:
        shutil.copy(PLANTED, os.path.join(folder, name + ".dll"))


def marks(folder):
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(folder, "*.loaded")))


prefix = wine_gui.Prefix(PREFIX)
overrides = "mscoree,mshtml=;winemenubuilder.exe=d;" + ",".join(n.lower() for n in NAMES) + "=n,b"
env = {"WINEDLLOVERRIDES": overrides}
downloads = os.path.join(WORK, "Downloads")

# The control: the default search takes them.
plant(downloads)
shutil.copy(LOADER, os.path.join(downloads, "plain_loader.exe"))
status, _ = prefix.wine([os.path.join(downloads, "plain_loader.exe"), "version.dll", "uxtheme.dll"], env=env)
check(status == 0, "the control program failed: %r" % status)
check("version.dll.loaded" in marks(downloads) and "uxtheme.dll.loaded" in marks(downloads),
      "the control loaded no planted library: %r (the plant does not work)" % marks(downloads))
prefix.stop()

# The installer: started there, it runs up to its window (here the notice
# that there is no WebView2 runtime, which loads the dialog libraries) and
# loads nothing of the user's.
plant(downloads)
installer = os.path.join(downloads, "lumora-installer.exe")
shutil.copy(EXE, installer)
process = prefix.start([installer], os.path.join(WORK, "stderr.txt"), env=env)
try:
    dialog = wine_gui.probe_dialog(prefix, PROBE, "lumora-installer.exe")
    check(dialog is not None, "the installer showed nothing (crashed on a planted library?)")
finally:
    if process.poll() is None:
        process.kill()
    prefix.stop()
check(marks(downloads) == [], "the installer loaded planted libraries: %r" % marks(downloads))

# The uninstaller of an install (its Uninstall key and record) in a folder
# of drive C: (the uninstaller trusts a record only in a folder nobody but
# administrators may change, on a drive that keeps access rights), with
# libraries put beside it: it runs up to its question whether to uninstall
# and loads none of them.
folder = os.path.join(PREFIX, "drive_c", "Apps", "Lumora")
plant(folder)
uninstaller = os.path.join(folder, "lumora-uninstaller.exe")
shutil.copy(UNINSTALLER, uninstaller)
location = "C:\\Apps\\Lumora"
with open(os.path.join(folder, ".lumora-install.json"), "w", encoding="utf-8") as record:
    json.dump({"format": 1, "product": "Lumora", "version": "1.0.0", "installLocation": location,
               "files": [{"path": "lumora-uninstaller.exe", "size": os.path.getsize(uninstaller),
                          "crc32": "%08x" % (zlib.crc32(open(uninstaller, "rb").read()))}],
               "folders": [], "shortcut": "", "autoStart": False}, record, separators=(",", ":"))
    record.write("\n")
key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumora"
check(prefix.reg("add", key, "/v", "InstallLocation", "/t", "REG_SZ", "/d", location, "/f", "/reg:64") == 0,
      "cannot register the install")
process = prefix.start([uninstaller], os.path.join(WORK, "uninstaller-stderr.txt"), env=env)
try:
    dialog = wine_gui.probe_dialog(prefix, PROBE, "lumora-uninstaller.exe")
    check(dialog is not None, "the uninstaller showed nothing (crashed on a planted library?)")
    asks = dialog is not None and any(word in text for text in wine_gui.texts_of(dialog)
                                      for word in ("卸载 Lumora", "解除安裝 Lumora", "uninstall Lumora"))
    check(dialog is None or asks, "the uninstaller did not ask whether to uninstall: %r" % dialog)
finally:
    if process.poll() is None:
        process.kill()
    prefix.stop()
prefix.reg("delete", key, "/f", "/reg:64")
check(marks(folder) == [], "the uninstaller loaded planted libraries: %r" % marks(folder))
sys.exit(wine_gui.summary())
