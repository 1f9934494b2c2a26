#!/usr/bin/env python3
"""The real lumora-installer.exe started from a folder a standard user can
write to (a download folder) where that user has put libraries with the
names of system libraries the installer and the libraries it loads use.
Wine is told to prefer libraries beside the program (native first), as
Windows searches; the installer must load none of them: none leaves its
mark. A control program in the same folder that loads by name with the
default search does load them, which shows the plant works.

Usage: check_installer_planted_dlls.py <lumora-installer.exe> <planted.dll>
       <plain_loader.exe> <dialog_probe.exe> <work folder> <wine prefix>
(run under xvfb-run)
"""

import glob
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_gui  # noqa: E402

EXE, PLANTED, LOADER, PROBE, WORK, PREFIX = sys.argv[1:7]
WORK = os.path.abspath(WORK)
check = wine_gui.check

# System libraries that are not KnownDLLs (so Windows would look beside the
# program for them) and that a windowed program like this one loads.
NAMES = ["version", "uxtheme", "dwmapi", "comctl32", "winmm", "userenv", "propsys", "cryptbase", "dbghelp",
         "profapi", "wtsapi32", "winhttp", "textinputframework", "iertutil", "edputil", "WebView2Loader"]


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
sys.exit(wine_gui.summary())
