#!/usr/bin/env bash
# A whole install under Wine, ours against NSIS's (Debian's nsis package,
# installed here when missing), side by side in one run on the same 52 MB of
# files (the payload of scripts/bench-extract.sh), in a Wine prefix of its
# own with a persistent Wine server; then the time to the installer's first
# window.
#
# Ours is the engine's install sequence as the installer runs it
# (bench/install_bench.cpp, stripped as shipped: the service with its two
# fixed pauses at zero, a desktop shortcut; no window, so none of the
# window's libraries, which the installer loads before its first window),
# timed from before the process starts to after it ends, less what the bench
# program measures after the install; NSIS's is an installer of the same
# files (zlib, as NSIS makes it by default) run silently, with an
# uninstaller, an Uninstall key and a desktop shortcut. Both installs are
# checked byte for byte against the payload.
# Each step's share: ours from the program's own clock, NSIS's from
# installers that stop after each step (no files, files, files and record).
#
#   scripts/bench-install.sh [ROUNDS]     (default 7; medians are printed)
#   BENCH_BUILD_DIR=...                   (default build/windows)
#   BENCH_INSTALLER=...                   the installer whose first window is
#                                         timed (default: the release build's
#                                         when there is one, else the build's)
#   BENCH_BASELINE=...                    another installer (an earlier
#                                         release) timed alternately with it
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-7}"
build="${BENCH_BUILD_DIR:-$here/build/windows}"

if ! command -v makensis >/dev/null; then
  echo "bench-install: installing Debian's nsis" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q nsis >/dev/null
fi
for tool in xvfb-run xdotool; do
  command -v "$tool" >/dev/null || { echo "bench-install: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset windows -B "$build" >/dev/null
fi
targets=(install_bench)
[ -n "${BENCH_INSTALLER:-}" ] || targets+=(lumora-installer)
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null
# The 52 MB payload of scripts/bench-extract.sh, made again when its maker
# changed.
payload="$here/build/bench/bench-payload/payload.zip"
BENCH_BUILD_DIR= BENCH_PAYLOAD_ONLY=1 bash "$here/scripts/bench-extract.sh" >/dev/null
installer="${BENCH_INSTALLER:-}"
if [ -z "$installer" ]; then
  installer="$build/lumora-installer.exe"
  [ -f "$here/build/windows-release/lumora-installer.exe" ] && installer="$here/build/windows-release/lumora-installer.exe"
fi

work="$(mktemp -d)"
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

xvfb-run -a -s "-screen 0 1280x800x24 -noreset" python3 - "$work" "$payload" "$build/bench/install_bench.exe" \
  "$installer" "$rounds" "${BENCH_BASELINE:-}" <<'PYTHON'
import hashlib, os, re, shutil, statistics, subprocess, sys, time, zipfile

work, payload, bench, installer, rounds, baseline = sys.argv[1:7]
rounds = int(rounds)
wine = "/usr/lib/wine/wine64"
prefix = os.environ["WINEPREFIX"]
drive = os.path.join(prefix, "drive_c")

def run(args, **kw):
    # Output through files: Wine's background processes inherit the standard
    # handles and outlive the program, and would hold a pipe open.
    with open(os.path.join(work, "out"), "w+") as out, open(os.path.join(work, "err"), "w+") as err:
        done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err, **kw)
        out.seek(0)
        err.seek(0)
        done.stdout, done.stderr = out.read(), err.read()
    return done

# The prefix, its own Desktop (Wine links it to $HOME), a persistent server.
run([wine, "wineboot", "-i"])
run(["/usr/lib/wine/wineserver", "-w"])
subprocess.Popen(["/usr/lib/wine/wineserver", "-p"], stdin=subprocess.DEVNULL).wait()
users = os.path.join(drive, "users")
desktops = []
for user in os.listdir(users):
    desktop = os.path.join(users, user, "Desktop")
    if os.path.islink(desktop):
        os.remove(desktop)
        os.makedirs(desktop)
    if os.path.isdir(desktop):
        desktops.append(desktop)

# The payload's files, for NSIS and for the checks.
files = os.path.join(work, "files")
expected = {}
with zipfile.ZipFile(payload) as z:
    for info in z.infolist():
        if info.is_dir():
            continue
        data = z.read(info)
        expected[info.filename.replace("\\", "/")] = hashlib.sha256(data).hexdigest()
        target = os.path.join(files, info.filename)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        open(target, "wb").write(data)
total_bytes = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(files) for f in fs)

# NSIS installers that stop after each step.
steps = {
    "empty": "",
    "files": 'SetOutPath "$INSTDIR"\n  File /r "{files}/*"\n',
}
steps["record"] = steps["files"] + (
    '  WriteUninstaller "$INSTDIR\\uninstall.exe"\n'
    '  WriteRegStr HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LumoraNSIS" "DisplayName" "Lumora"\n'
    '  WriteRegStr HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LumoraNSIS" "UninstallString" '
    '"$\\"$INSTDIR\\uninstall.exe$\\""\n'
    '  WriteRegStr HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LumoraNSIS" "InstallLocation" "$INSTDIR"\n')
steps["full"] = steps["record"] + '  CreateShortcut "$DESKTOP\\LumoraNSIS.lnk" "$INSTDIR\\Lumora.exe"\n'
nsis = {}
for name, body in steps.items():
    script = os.path.join(work, f"nsis-{name}.nsi")
    open(script, "w").write(
        'Target amd64-unicode\nSetCompressor zlib\nName "Lumora"\nOutFile "nsis-{n}.exe"\nRequestExecutionLevel admin\n'
        'SilentInstall silent\nInstallDir "C:\\nsis\\Lumora"\nSection\n  {b}SectionEnd\n'
        'Section "Uninstall"\nSectionEnd\n'.format(n=name, b=body.format(files=files)))
    made = run(["makensis", "-V1", script], cwd=work)
    if made.returncode:
        sys.exit(f"bench-install: makensis failed for {name}: {made.stdout}{made.stderr}")
    nsis[name] = os.path.join(work, f"nsis-{name}.exe")
# Stripped, as every shipped program is (cmake/ReleaseFile.cmake): the
# build's debug information would make Wine's process start and end tens of
# milliseconds slower than the installer's.
made = run(["x86_64-w64-mingw32-objcopy", "--strip-all", bench, os.path.join(work, "install_bench.exe")])
if made.returncode:
    sys.exit(f"bench-install: could not strip {bench}: {made.stderr}")
shutil.copy(payload, os.path.join(work, "payload.zip"))

def check(folder, what):
    root = os.path.join(drive, folder)
    for name, digest in expected.items():
        path = os.path.join(root, name)
        if not os.path.isfile(path) or hashlib.sha256(open(path, "rb").read()).hexdigest() != digest:
            sys.exit(f"bench-install: {what} did not install {name} byte for byte")

def fresh(folder):
    shutil.rmtree(os.path.join(drive, folder), ignore_errors=True)
    for desktop in desktops:
        for f in os.listdir(desktop):
            os.remove(os.path.join(desktop, f))

def timed(args, again=None):
    begun = time.monotonic()
    done = run(args, cwd=work)
    elapsed = (time.monotonic() - begun) * 1000
    if done.returncode and again:
        # NSIS's silent installers now and then end with 1 under Wine: such
        # a run is made again, once, from scratch.
        print(f"bench-install: {args[1]} ended with {done.returncode}; run again", file=sys.stderr)
        again()
        return timed(args)
    if done.returncode:
        sys.exit(f"bench-install: {args[1]} ended with {done.returncode}: {done.stdout}{done.stderr}")
    return elapsed, done.stdout

ours, ours_steps, theirs = [], {}, {name: [] for name in nsis}
for round_ in range(rounds + 1):  # the first round warms the caches and is not counted
    for name, exe in nsis.items():
        fresh("nsis")
        elapsed, _ = timed([wine, exe, "/S"], again=lambda: fresh("nsis"))
        if name == "full":
            check("nsis/Lumora", "NSIS")
        if round_:
            theirs[name].append(elapsed)
    fresh("ours")
    elapsed, out = timed([wine, "install_bench.exe", "payload.zip", "C:\\ours\\Lumora"])
    check("ours/Lumora", "our install")
    if not any(f.endswith(".lnk") for d in desktops for f in os.listdir(d)):
        sys.exit("bench-install: our install made no desktop shortcut")
    if round_:
        figures = {}
        for line in out.splitlines():  # the figures; the install's log lines come on the same output
            m = re.fullmatch(r"([a-z,-]+) ([0-9.]+)\s*", line)
            if m:
                figures[m.group(1)] = float(m.group(2))
                ours_steps.setdefault(m.group(1), []).append(float(m.group(2)))
        # The bench program's own measuring after the install is no part of it.
        ours.append(elapsed - figures.get("after-install", 0.0))

median = statistics.median
ours_total = median(ours)
steps_ = {k: median(v) for k, v in ours_steps.items()}
lines = int(steps_.pop("lines"))
first_line, per_line = steps_.pop("log-first-line"), steps_.pop("log-line")
in_process = steps_.pop("in-process")
after_install = steps_.pop("after-install", 0.0)
print(f"bench-install: {len(expected)} files, {total_bytes:,} bytes, {rounds} rounds under Wine (medians), "
      f"a persistent Wine server")
print(f"  ours:  {ours_total:8.1f} ms whole install, from before the process starts to after it ends "
      f"(less the bench program's own {after_install:.1f} ms of log-line figures after the install)")
share = lambda n, t: f"{n:8.1f} ms  {n / t:6.1%}"
print(f"    start (Wine's process start to main) {share(steps_['start'], ours_total)}")
for key in ("check,stop", "set-aside", "extraction", "record", "shortcut", "finish"):
    if key in steps_:
        print(f"    {key:<37}{share(steps_[key], ours_total)}")
print(f"    process end and Wine's launcher      {share(ours_total - in_process, ours_total)}")
print(f"    log lines: {lines} in the install, the first {first_line:.2f} ms (opens the file), "
      f"each after it {per_line:.3f} ms: {share(first_line + (lines - 1) * per_line, ours_total)} (within the steps)")
# The differences between NSIS's installers are small beside their spread:
# the shares come from the fastest run of each.
t = {name: min(v) for name, v in theirs.items()}
t_full = median(theirs["full"])
print(f"  NSIS (zlib): {t_full:8.1f} ms whole install, silent (the shares from the fastest runs, {t['full']:.1f} ms)")
print(f"    start and stop (an empty installer)  {share(t['empty'], t['full'])}")
print(f"    extraction                           {share(t['files'] - t['empty'], t['full'])}")
print(f"    record (uninstaller, Uninstall key)  {share(t['record'] - t['files'], t['full'])}")
print(f"    shortcut                             {share(t['full'] - t['record'], t['full'])}")
print(f"    set-aside, stop, log lines: none (NSIS does not do them)")
ratio = ours_total / t_full
print(f"  ours / NSIS-zlib: {ratio:.2f}x (target at most 0.40x): {'met' if ratio <= 0.40 else 'MISSED'}")

# The first window: from before the installer starts until a window of it
# shows on the display (Wine has no WebView2 runtime: the notice).
def first_window(exe):
    fresh("ours")
    begun = time.monotonic()
    process = subprocess.Popen([wine, exe], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, cwd=work)
    try:
        while time.monotonic() - begun < 30:
            found = run(["xdotool", "search", "--onlyvisible", "--class", "lumora-installer"])
            if found.stdout.strip():
                return (time.monotonic() - begun) * 1000
            time.sleep(0.005)
        return None
    finally:
        process.kill()
        process.wait()
        time.sleep(0.5)  # Wine's own processes of the window settle

programs = [installer] + ([baseline] if baseline else [])
shown = {exe: [] for exe in programs}
for _ in range(rounds):  # alternately, so that both see the same machine
    for exe in programs:
        w = first_window(exe)
        if w is not None:
            shown[exe].append(w)
for exe in programs:
    label = "first window" if exe == installer else "first window of the baseline"
    if shown[exe]:
        print(f"  {label}: {median(shown[exe]):.1f} ms (median of {len(shown[exe])}, from before the process starts), "
              f"{exe}")
    else:
        print(f"  {label}: none showed within 30 s, {exe}")
PYTHON
