#!/usr/bin/env python3
"""lumora-devhost from outside, as a browser and as an intruder see it.

Usage: devhost_test.py [--wine] <command to start lumora-devhost...>

With --wine the command runs the Windows build under Wine: paths handed to
the engine are then Wine's names of this machine's files (drive Z:).
"""

import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

args = sys.argv[1:]
WINE = args[:1] == ["--wine"]
COMMAND = args[1:] if WINE else args

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


class Host:
    """One running lumora-devhost."""

    def __init__(self, extra_args=(), env_overrides=None):
        self.temp = tempfile.mkdtemp(prefix="lumora-devhost-")
        env = dict(os.environ)
        env["LUMORA_SANDBOX"] = self.temp  # the host build's stand-in machine
        env.update(env_overrides or {})
        self.process = subprocess.Popen(COMMAND + list(extra_args), env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.stderr = b""
        threading.Thread(target=self._drain_stderr, daemon=True).start()
        first = self._first_line(60)
        match = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})", first)
        if not match:
            self.stop()
            raise RuntimeError("first line of standard output: %r" % first)
        self.url, self.port, self.token = first, int(match.group(1)), match.group(2)
        self.host = "127.0.0.1:%d" % self.port

    def _drain_stderr(self):
        for chunk in iter(lambda: self.process.stderr.read1(4096), b""):
            self.stderr += chunk

    def _first_line(self, timeout):
        line = []
        done = threading.Event()

        def read():
            line.append(self.process.stdout.readline())
            done.set()

        threading.Thread(target=read, daemon=True).start()
        if not done.wait(timeout):
            return "(nothing within %d s)" % timeout
        return line[0].decode("utf-8", "replace").rstrip("\r\n")  # Wine ends lines with CR LF

    def request(self, method, path, body=None, headers=None, host=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            conn.putheader("Host", host or self.host)
            for name, value in (headers or {}).items():
                conn.putheader(name, value)
            data = body.encode() if isinstance(body, str) else body
            if data is not None:
                conn.putheader("Content-Length", str(len(data)))
            conn.endheaders(data)
            response = conn.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            conn.close()

    def call(self, message, token=None):
        headers = {"X-Lumora-Token": token or self.token, "Content-Type": "text/plain"}
        status, _, body = self.request("POST", "/bridge", json.dumps(message), headers)
        return status, (json.loads(body) if status == 200 else body)

    def wait(self, timeout=30):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.temp, ignore_errors=True)


def listening_addresses(port):
    """The local addresses of every listening TCP socket on this port."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.readlines()[1:]
        except OSError:
            continue
        for row in rows:
            local, state = row.split()[1], row.split()[3]
            address, port_hex = local.rsplit(":", 1)
            if state == "0A" and int(port_hex, 16) == port:
                found.append(address)
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def engine_path(path):
    """The engine's name for a file of this machine."""
    return "Z:" + path.replace("/", "\\") if WINE else path


def test_access_rules(host):
    t = host.token
    # Only loopback listens.
    addresses = listening_addresses(host.port)
    check(addresses == ["0100007F"], "listening on %r, want 127.0.0.1 only" % addresses)

    cases = [
        # (what, method, path, headers, host header, want status)
        # The page's files hold no secret: no token needed.
        ("page without token", "GET", "/", {}, None, 200),
        ("page with a wrong token", "GET", "/?token=" + "0" * 64, {}, None, 200),
        ("page with the token", "GET", "/?token=" + t, {}, None, 200),
        ("page header without token", "HEAD", "/index.html", {}, None, 200),
        # The bridge and the events want the token itself.
        ("events without token", "GET", "/events", {}, None, 401),
        ("events with a wrong token", "GET", "/events?token=" + "0" * 64, {}, None, 401),
        ("events with a token prefix", "GET", "/events?token=" + t[:32], {}, None, 401),
        ("bridge without token", "POST", "/bridge", {}, None, 401),
        ("bridge with a wrong token", "POST", "/bridge", {"X-Lumora-Token": "f" * 64}, None, 401),
        ("bridge with the token in a cookie", "POST", "/bridge", {"Cookie": "lumora_token=" + t}, None, 401),
        ("events with the token in a cookie", "GET", "/events", {"Cookie": "lumora_token=" + t}, None, 401),
        # Only this server's own names, for every path.
        ("foreign host", "GET", "/", {}, "evil.example:%d" % host.port, 403),
        ("foreign host, bridge", "POST", "/bridge", {"X-Lumora-Token": t}, "evil.example:%d" % host.port, 403),
        ("other port", "GET", "/", {}, "127.0.0.1:%d" % (host.port + 1), 403),
        ("rebinding host, no port", "GET", "/", {}, "127.0.0.1", 403),
        ("localhost", "GET", "/", {}, "localhost:%d" % host.port, 200),
        ("foreign origin", "GET", "/", {"Origin": "http://evil.example"}, None, 403),
        ("foreign origin, bridge", "POST", "/bridge", {"Origin": "http://evil.example", "X-Lumora-Token": t},
         None, 403),
        ("opaque origin", "GET", "/", {"Origin": "null"}, None, 403),
        ("origin on another port", "GET", "/", {"Origin": "http://127.0.0.1:%d" % (host.port + 1)}, None, 403),
        ("secure origin", "GET", "/", {"Origin": "https://127.0.0.1:%d" % host.port}, None, 403),
        ("own origin", "GET", "/", {"Origin": "http://127.0.0.1:%d" % host.port}, None, 200),
        ("missing asset", "GET", "/assets/no-such-file.js", {}, None, 404),
        ("wrong method", "PUT", "/", {}, None, 405),
        ("bridge by GET", "GET", "/bridge?token=" + t, {}, None, 405),
    ]
    for what, method, path, headers, host_header, want in cases:
        status, _, _ = host.request(method, path, headers=headers, host=host_header)
        check(status == want, "%s: status %d, want %d" % (what, status, want))

    # The page and its files come without the token and set no cookie: a
    # browser would send a cookie of 127.0.0.1 to every server there.
    status, headers, body = host.request("GET", "/?token=" + t)
    check(status == 200 and headers.get("Content-Type", "").startswith("text/html"), "page: %d %r" % (status, headers))
    check("Set-Cookie" not in headers, "the page sets a cookie: %r" % headers.get("Set-Cookie"))
    assets = re.findall(rb'(?:src|href)="\.?(/assets/[^"]+)"', body)
    check(assets, "the page names no assets")
    for asset in assets[:3]:
        status, headers, _ = host.request("GET", asset.decode())
        check(status == 200 and "Set-Cookie" not in headers, "asset %s without token: %d %r" % (asset, status, headers))
    status, _ = host.call({"id": 1, "method": "GetBestInstallPath", "args": []}, token="x")
    check(status == 401, "call with a wrong token: %d" % status)
    status, reply = host.call({"id": 1, "method": "GetBestInstallPath", "args": []})
    check(status == 200 and reply.get("id") == 1, "call with the token in its header: %d %r" % (status, reply))
    status, _, body = host.request("POST", "/bridge?token=" + t, '{"id":2,"method":"GetBestInstallPath","args":[]}')
    check(status == 200 and json.loads(body).get("id") == 2, "call with the token in its query: %d" % status)


def test_bridge(host):
    status, reply = host.call({"id": 7, "method": "GetBestInstallPath", "args": []})
    check(status == 200 and reply == {"id": 7, "result": "C:\\Program Files\\Lumora"}, "call: %d %r" % (status, reply))
    status, reply = host.call({"id": "s", "method": "NoSuchMethod", "args": []})
    check(status == 200 and reply.get("id") == "s" and "error" in reply, "unknown method: %d %r" % (status, reply))
    status, reply = host.call({"id": 8, "method": "SelectInstallDir", "args": []})
    check(reply == {"id": 8, "error": "cancelled by user"}, "folder picker without a choice: %r" % reply)
    # Messages the bridge answers with nothing are refused at once instead of
    # leaving the request waiting.
    for what, message in [("without an id", {"method": "GetBestInstallPath"}),
                          ("with a null id", {"id": None, "method": "GetBestInstallPath"}),
                          ("with a list for an id", {"id": [1], "method": "GetBestInstallPath"}),
                          ("nested too deep", {"id": 1, "method": "GetBestInstallPath",
                                               "args": [json.loads("[" * 40 + "]" * 40)]})]:
        status, reply = host.call(message)
        check(status == 400, "message %s: %d %r" % (what, status, reply))
    status, reply = host.call({"shell": "drag"})
    check(status == 204, "drag: %d" % status)
    status, reply = host.call({"shell": "openURL", "url": "https://example.com/agree/user.html"})
    check(status == 204, "openURL: %d" % status)
    time.sleep(0.3)
    check(b"https://example.com/agree/user.html" in host.stderr, "openURL not logged: %r" % host.stderr[-300:])


def test_events(host):
    # An install that fails at unpacking (its folder's parent is a file):
    # progress events, then the failure event, and nothing left behind.
    if WINE:
        blocker = os.path.join(host.temp, "blocker")
        target = engine_path(blocker) + "\\Lumora"
    else:
        blocker = os.path.join(host.temp, "drive_c", "blocker")  # C:\blocker in the sandbox
        target = "C:\\blocker\\Lumora"
    os.makedirs(os.path.dirname(blocker), exist_ok=True)
    with open(blocker, "w") as f:
        f.write("a file, not a folder")

    conn = http.client.HTTPConnection("127.0.0.1", host.port, timeout=60)
    conn.request("GET", "/events?token=" + host.token)
    stream = conn.getresponse()
    check(stream.status == 200 and stream.getheader("Content-Type") == "text/event-stream",
          "event stream: %d %r" % (stream.status, stream.getheaders()))
    events = []

    def read():
        for raw in stream:
            line = raw.decode().rstrip("\r\n")
            if line.startswith("data: "):
                events.append(json.loads(line[6:]))

    threading.Thread(target=read, daemon=True).start()
    time.sleep(0.3)

    status, reply = host.call({"id": 9, "method": "StartInstall",
                               "args": [{"InstallPath": target, "AutoStart": False, "CreateShortcut": False}]})
    check(status == 200 and reply == {"id": 9, "result": {}}, "StartInstall: %d %r" % (status, reply))
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not (events and events[-1]["data"]["progress"] == 0):
        time.sleep(0.05)
    conn.close()
    # Only the failure event says why, in a third member.
    check(all(e["event"] == "install:progress"
              and set(e["data"]) == ({"progress", "err", "failure"} if e["data"]["progress"] == 0 else {"progress", "err"})
              for e in events),
          "events: %r" % events)
    values = [e["data"]["progress"] for e in events]
    check(len(values) >= 2 and values[0] == 10 and values[-1] == 0 and values[:-1] == sorted(values[:-1]),
          "progress values in order, ending in the failure: %r" % values)
    check(events and events[-1]["data"]["err"] == "error", "last event: %r" % events[-1:])
    if not WINE:  # the install's log went to the sandbox given to the host
        logs = os.path.join(host.temp, "drive_c/Users/user/AppData/Local/Lumora/logs")
        check(os.path.isdir(logs) and os.listdir(logs), "no install log in the sandbox")


def test_quit(host):
    status, _ = host.call({"shell": "quit"})
    check(status == 204, "quit: %d" % status)
    code = host.wait(30)
    check(code == 0, "exit status after quit: %r" % code)


def main():
    host = Host()
    try:
        for test in (test_access_rules, test_bridge, test_events, test_quit):
            print("--", test.__name__, flush=True)
            test(host)
    finally:
        host.stop()

    # A second run: a chosen port, a fresh token, the folder picker's answer
    # from the environment.
    print("-- test_options", flush=True)
    port = free_port()
    chosen = "D:\\Apps\\Lumora"
    second = Host(["--port", str(port)], {"LUMORA_DEVHOST_FOLDER": chosen})
    try:
        check(second.port == port, "--port %d gave %s" % (port, second.url))
        check(second.token != host.token, "the token is the same in two runs")
        status, reply = second.call({"id": 1, "method": "SelectInstallDir", "args": []})
        check(reply == {"id": 1, "result": chosen}, "folder picker from the environment: %r" % reply)
    finally:
        second.stop()

    bad = subprocess.run(COMMAND + ["--bogus"], capture_output=True, timeout=60)
    check(bad.returncode != 0 and not bad.stdout.strip(), "unknown option: status %d" % bad.returncode)
    # A payload file that cannot be read stops the host before it listens.
    missing = os.path.join(tempfile.gettempdir(), "lumora-no-such-payload-%d.zip" % os.getpid())
    bad = subprocess.run(COMMAND + ["--payload", engine_path(missing)], capture_output=True, timeout=60)
    check(bad.returncode == 1 and not bad.stdout.strip() and b"failed to read payload file" in bad.stderr,
          "missing payload file: status %d, %r" % (bad.returncode, bad.stderr[-200:]))

    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
