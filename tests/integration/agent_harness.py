"""Helpers for tests and benchmarks that drive the real agent process: start and stop it (by PID), the
development web server, a scripted web server (and the stub of properties replies made of it), raw HTTP to the command server, the log and
the recorded message boxes. Python standard library only."""

import atexit
import glob
import http.server
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
AGENT_PORT = 7140
AGENT_UA = "Mozilla/3.0 (compatible; Indy Library)"


UNDER_CI = os.environ.get("CI") == "true"


def cannot_run(reason):
    """Ends a test program that cannot run here: skipped (77, listed by ctest at the end) on a developer's
    machine, a failure under CI=true, where every tool and service must be present."""
    print(reason + (" (CI=true: every test must run)" if UNDER_CI else ": skipped"), file=sys.stderr)
    sys.exit(1 if UNDER_CI else 77)


def cannot_run_case(test, reason):
    """The same rule for one test case of a unittest program: skipped here, failed under CI=true."""
    if UNDER_CI:
        test.fail(reason + " (CI=true: every test must run)")
    test.skipTest(reason)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_answers(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=0.5):
            return True
    except OSError:
        return False


def wait_for_free_port(port=AGENT_PORT, timeout=180):
    """True once nothing listens on the port (another agent run on the same machine may hold it a while)."""
    return wait_for(lambda: not port_answers(port), timeout, 0.5)


def wait_for(predicate, timeout=10.0, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def raw_request(data, port=AGENT_PORT, timeout=5.0, replies=1):
    """Sends raw bytes, returns what came back once `replies` complete replies arrived or the peer closed."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        received = b""
        deadline = time.monotonic() + timeout
        while complete_replies(received) < replies and time.monotonic() < deadline:
            try:
                chunk = s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            received += chunk
        return received


def complete_replies(data):
    count, at = 0, 0
    while True:
        end = data.find(b"\r\n\r\n", at)
        if end < 0:
            return count
        length = 0
        for line in data[at:end].split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        if len(data) < end + 4 + length:
            return count
        count += 1
        at = end + 4 + length


def get(target, host=None, port=AGENT_PORT, extra=b""):
    """One GET to the command server: (status, headers as a list of (name, value), body)."""
    host = host if host is not None else f"127.0.0.1:{port}"
    reply = raw_request(f"GET {target} HTTP/1.1\r\nHost: {host}\r\n".encode() + extra + b"\r\n", port=port)
    return parse_reply(reply)


def parse_reply(reply):
    head, _, body = reply.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = int(lines[0].split()[1]) if lines and lines[0].startswith(b"HTTP/") else 0
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers.append((name.decode(), value.strip().decode()))
    return status, headers, body


def command(path, server, sid="sid-demo", id_="1001", tabla="D_EXAMENES", callback="cb"):
    query = urllib.parse.urlencode([("server", server), ("sid", sid), ("id", id_), ("tabla", tabla),
                                    ("callback", callback)])
    return f"{path}?{query}"


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


class Agent:
    """The real tervio-desktop process with its own program folder, message boxes recorded to a file."""

    def __init__(self, binary, home=None, answers=None, env=None, allowed=(), wait=True):
        self.binary = binary
        if not home:
            # Later agents of a test may run in this home: it goes when the test program ends.
            home = tempfile.mkdtemp(prefix="agent-test-")
            atexit.register(shutil.rmtree, home, True)
        self.home = home
        self.dialogs = os.path.join(self.home, "dialogs.txt")
        if allowed:
            with open(os.path.join(self.home, "servidores.ini"), "w", newline="") as f:
                f.write("[permitidos]\r\n" + "".join(f"{i}={s}\r\n" for i, s in enumerate(allowed, 1)))
        full = dict(os.environ, TERVIO_HOME=self.home, TERVIO_TEST_DIALOGS=self.dialogs)
        full.setdefault("XDG_SESSION_ID", "tervio-test")
        # Unsent dictations and the cache of this agent alone; the private temporary folder is below the
        # test environment's runtime folder unless the test gives it one.
        full["XDG_STATE_HOME"] = os.path.join(self.home, "state")
        full["XDG_CACHE_HOME"] = os.path.join(self.home, "cache")
        if not full.get("DISPLAY"):
            full["QT_QPA_PLATFORM"] = "offscreen"
        if answers is not None:
            full["TERVIO_TEST_ANSWERS"] = answers
        full.update(env or {})
        self.env = full
        self.output = open(os.path.join(self.home, "agent-output.txt"), "w+")
        self.proc = subprocess.Popen([binary], env=full, stdout=self.output, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        if wait:
            self.wait_ready()

    def wait_ready(self, timeout=20):
        def ready():
            if self.proc.poll() is not None:
                return True
            try:
                return get("/init")[0] == 200
            except OSError:
                return False
        wait_for(ready, timeout)
        if self.proc.poll() is not None:
            raise RuntimeError(f"agent ended with {self.proc.returncode}:\n{self.output_text()}")

    def private_temp(self):
        """The agent's private temporary folder."""
        runtime = self.env.get("XDG_RUNTIME_DIR")
        return os.path.join(runtime if runtime else self.env["XDG_CACHE_HOME"], "tervio-desktop")

    def state_dir(self):
        """Where the agent keeps unsent dictations and takes being recorded."""
        return os.path.join(self.env["XDG_STATE_HOME"], "tervio-desktop")

    def output_text(self):
        if not self.output.closed:
            self.output.flush()
        with open(self.output.name, errors="replace") as f:
            return f.read()

    def start_again(self, **kw):
        """A second process with the same environment (same session and program folder)."""
        return subprocess.run([self.binary], env=self.env, capture_output=True, timeout=30, **kw)

    def log(self):
        text = ""
        for name in sorted(glob.glob(os.path.join(self.home, "log", "*", "*", "log*.txt"))):
            with open(name, "rb") as f:
                text += f.read().decode("utf-8", errors="replace")
        return text

    def log_lines(self):
        return [line.split(" -> ", 1)[1] for line in self.log().split("\r\n") if " -> " in line]

    def boxes(self):
        try:
            with open(self.dialogs, encoding="utf-8") as f:
                return [line.rstrip("\n") for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def stop(self, timeout=15):
        if self.output.closed:
            return self.proc.returncode
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.output.close()
        return self.proc.returncode


def seeded_patient_data():
    """Names and record numbers of the development server's seeded patients (devserver/seed/seed.py)."""
    import importlib.util
    spec = importlib.util.spec_from_file_location("seed", os.path.join(ROOT, "devserver", "seed", "seed.py"))
    seed = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(seed)
    words = set()
    for _, nombres, apellidos, _, _, _, historia, _ in seed.PATIENTS:
        words.update([f"{nombres} {apellidos}", apellidos, historia])
    return sorted(w for w in words if w)


def privacy_problems(agent):
    """What breaks the agent's privacy rules, as readable lines: seeded patients' names or record numbers in
    its log, and log or work files and folders open to other users (folders 0700, files 0600)."""
    problems = []
    log = agent.log()
    for word in seeded_patient_data():
        if word in log:
            problems.append(f"the log holds patient data: {word!r}")
    roots = [os.path.join(agent.home, "log"), agent.private_temp(), agent.state_dir()]
    for root in roots:
        if not os.path.isdir(root):
            continue
        for folder, dirs, files in os.walk(root):
            # The private temporary folder is shared by the session: another program's office profile
            # (a test program started with its own umask) is not this agent's to answer for.
            dirs[:] = [d for d in dirs if not re.fullmatch(r"office-\d+", d) or d == f"office-{agent.proc.pid}"]
            mode = os.lstat(folder).st_mode & 0o777
            if mode != 0o700:
                problems.append(f"folder {folder} has mode {mode:o}")
            for name in files:
                path = os.path.join(folder, name)
                mode = os.lstat(path).st_mode & 0o777
                if mode & 0o077:
                    problems.append(f"file {path} has mode {mode:o}")
    return problems


class DevServer:
    """scripts/devserver on a free port, in its own process group, stopped by that group's id."""

    def __init__(self):
        self.data = tempfile.mkdtemp(prefix="agent-devserver-")
        atexit.register(shutil.rmtree, self.data, True)
        atexit.register(lambda: os.path.exists(self.data + ".log") and os.unlink(self.data + ".log"))
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}/"
        self.log = open(self.data + ".log", "w+")
        env = dict(os.environ, TERVIO_DEVSERVER_DATA=self.data, TERVIO_DEVSERVER_DEVELOPMENT="1")
        self.proc = subprocess.Popen([os.path.join(ROOT, "scripts", "devserver"), str(self.port)], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     start_new_session=True)
        if not wait_for(lambda: self.proc.poll() is not None or self._up(), 60) or self.proc.poll() is not None:
            self.log.seek(0)
            raise RuntimeError("devserver did not start:\n" + self.log.read())

    def _up(self):
        try:
            return self.request("GET", "/__faults")[0] == 200
        except OSError:
            return False

    def request(self, method, path):
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.request(method, path)
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def props_requests(self):
        import json
        status, body = self.request("GET", "/__inspect/requests")
        assert status == 200, body
        return [r for r in json.loads(body) if r["path"] == "/tools/props.php"]

    def clear(self):
        self.request("POST", "/__inspect/clear")

    def fault(self, **switches):
        self.request("GET", "/__faults?" + urllib.parse.urlencode(switches))

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.log.close()


class ScriptedHttpServer:
    """A web server on a free loopback port whose GET replies the test scripts: answer(path, headers) gives
    (content type, body, extra headers). Every request is recorded as (path, headers) before it is answered."""

    def __init__(self, answer):
        self.requests = []
        scripted = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                scripted.requests.append((self.path, dict(self.headers)))
                content_type, body, extra = answer(self.path, self.headers)
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                for name, value in extra:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.base = f"http://127.0.0.1:{self.port}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class StubWebServer(ScriptedHttpServer):
    """A web server whose properties reply is set by the test; by default it answers id=<the id asked>."""

    def __init__(self):
        self.reply = None  # bytes, or None for "id=<id>"
        self.delay = 0.0
        super().__init__(self._answer)

    def _answer(self, path, _headers):
        asked = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query).get("id", [""])[0]
        body = self.reply if self.reply is not None else f"id={asked}".encode()
        if self.delay:
            time.sleep(self.delay)  # a slow web server
        return "text/plain", body, ()
