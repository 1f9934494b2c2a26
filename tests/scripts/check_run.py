#!/usr/bin/env python3
"""The README's first command on a machine without a display.

Usage: check_run.py [build folder of the host preset]

Runs `bash scripts/run.sh` with $DISPLAY and $WAYLAND_DISPLAY unset and a
scratch sandbox, as a new user on a server would: it must start
lumora-devhost from wherever the build put it and print its address. The
check then fetches the page at that address with its token, looks for the
page's title, ends the run as Ctrl+C does and makes sure that no process of
the run is left.
"""

import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ADDRESS = re.compile(r"^run: open this address in a browser on this machine: "
                     r"(http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64})$")
# Setting up, configuring and building when the build is current.
START_TIMEOUT = 300

passed = 0
failed = 0


def check(condition, message):
    global passed, failed
    if condition:
        passed += 1
        print("ok:", message, flush=True)
    else:
        failed += 1
        print("FAILED:", message, flush=True)
    return condition


def session_processes(sid):
    """The processes of a session, as (pid, command) pairs."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The command may hold blanks and parentheses: the fields follow the last ")".
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == sid and fields[0] != "Z":
            found.append((int(entry), stat[stat.index("(") + 1:stat.rindex(")")]))
    return found


def main():
    sandbox = tempfile.mkdtemp(prefix="lumora-run-")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["LUMORA_SANDBOX"] = sandbox
    if len(sys.argv) > 1:
        env["LUMORA_BUILD_DIR"] = sys.argv[1]
    # A session of its own: every process of the run can be found and ended.
    run = subprocess.Popen(["bash", "scripts/run.sh"], cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
    lines = queue.Queue()

    def read():
        for line in run.stdout:
            print("  |", line.rstrip("\n"), flush=True)
            lines.put(line.rstrip("\n"))
        lines.put(None)

    threading.Thread(target=read, daemon=True).start()
    try:
        url = None
        said_sandbox = False
        deadline = time.monotonic() + START_TIMEOUT
        while url is None:
            try:
                line = lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            said_sandbox = said_sandbox or line == "run: sandbox: " + sandbox
            match = ADDRESS.match(line)
            if match:
                url = match.group(1)
        if not check(url is not None, "run.sh prints the dev host's address"):
            return
        check(said_sandbox, "run.sh names the sandbox it was given")

        # Straight to the loopback address, whatever proxy the environment names.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(url, timeout=30) as response:
            status = response.status
            page = response.read().decode("utf-8", "replace")
        check(status == 200, "the page answers at that address (status %d)" % status)
        check(re.search(r"<title>\s*Lumora\s*</title>", page) is not None, "the page has its title")
    finally:
        # Ctrl+C, as the script says, to the whole run.
        sid = run.pid
        try:
            os.killpg(sid, signal.SIGINT)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + 15
        while session_processes(sid) and time.monotonic() < deadline:
            time.sleep(0.1)
        left = session_processes(sid)
        check(not left, "Ctrl+C ends every process of the run: %s left" % left if left else
              "Ctrl+C ends every process of the run")
        for pid, _ in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            run.wait(10)
        except subprocess.TimeoutExpired:
            pass
        shutil.rmtree(sandbox, ignore_errors=True)


if __name__ == "__main__":
    main()
    print("run-without-display: %d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed or not passed else 0)
