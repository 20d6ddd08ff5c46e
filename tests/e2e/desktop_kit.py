"""What the end-to-end tests share: headless Chromium driven over the DevTools protocol, the xdotool helpers
for the agent's windows on the test display, and the start of a test program that drives the agent.
Python standard library only; the agent and the development server are in tests/integration/agent_harness.py."""

import base64
import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from agent_harness import AGENT_PORT, Agent, DevServer, cannot_run, wait_for, wait_for_free_port  # noqa: E402

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


def agent_program(doc, tools=(), display=True):
    """The agent named on the command line (the test program's first argument), once the tools, the display
    and the agent's port are there; otherwise the program ends: with the usage, as unable to run, or failed."""
    if len(sys.argv) < 2:
        print(doc, file=sys.stderr)
        sys.exit(2)
    agent = os.path.abspath(sys.argv.pop(1))
    missing = [t for t in tools if not shutil.which(t)]
    if missing or (display and not os.environ.get("DISPLAY")):
        cannot_run(f"needs {', '.join(tools) or 'nothing more'}{' and an X display' if display else ''} "
                   f"(scripts/with-testenv); missing: {', '.join(missing) or 'the display'}")
    if not wait_for_free_port():
        print(f"port {AGENT_PORT} is taken (another agent running?)", file=sys.stderr)
        sys.exit(1)
    return agent


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=60)


def windows_named(name):
    """Windows whose title is exactly `name`."""
    return [int(w) for w in run("xdotool", "search", "--name", f"^{name}$").stdout.split()]


def windows_titled(caption):
    """Visible windows whose caption is `caption` (compared exactly, not as a pattern). Qt adds the program's
    name to every title on the X display: " — Tervio Desktop"."""
    found = []
    for w in run("xdotool", "search", "--onlyvisible", "--name", ".").stdout.split():
        if run("xdotool", "getwindowname", w).stdout.rstrip("\n") in (caption, caption + " — Tervio Desktop"):
            found.append(int(w))
    return found


def _ancestors(window):
    """The windows `window` sits in, innermost first, up to (not with) the root."""
    found = []
    while True:
        out = run("xwininfo", "-tree", "-id", str(window)).stdout
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)", out)
        root = re.search(r"Root window id: (0x[0-9a-f]+)", out)
        if not parent or (root and parent.group(1) == root.group(1)):
            return found
        window = int(parent.group(1), 16)
        found.append(window)


def geometry(window):
    """(x, y, width, height) of a window on the display."""
    values = {}
    for line in run("xdotool", "getwindowgeometry", "--shell", str(window)).stdout.splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]


def seconds(path):
    """A sound file's length as sox reads it."""
    return float(run("soxi", "-D", path).stdout.strip())


def take_seconds(path):
    """Seconds of sound a take's file holds on disk so far (11025 Hz, mono, 16 bit after a 44-byte header; 0
    while there is no file). The recorder writes through a buffer: the take itself may hold more."""
    try:
        return max(0, os.path.getsize(path) - 44) / 22050
    except OSError:
        return 0.0


def wait_for_take(path, length, timeout=30):
    """True once the take's file holds `length` seconds of sound: what the take records before it is stopped."""
    return wait_for(lambda: take_seconds(path) >= length, timeout)


def settled_screenshot(path, crop=None, timeout=10):
    """A picture of the screen (or of `crop`, WxH+X+Y, of it) once two grabs in a row are alike: the office and
    the windows draw a while after they map. After `timeout` the last grab is taken as it is."""
    grab = ["import", "-window", "root"] + (["-crop", crop, "+repage"] if crop else [])
    last = None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        now = subprocess.run(grab + ["ppm:-"], capture_output=True, timeout=60).stdout
        if now and now == last:
            break
        last = now
        time.sleep(0.2)  # between two grabs: the page may still be drawing
    run(*grab, path)


class RecorderWindow:
    """The recorder window's controls at their places (the window's design). The clicks are sent and not waited
    for: the caller waits on what each one does (a take's file, an upload); X delivers them in order."""

    def __init__(self, window):
        self.id = window
        self.height = geometry(window)[3]

    def click(self, x, y):
        run("xdotool", "mousemove", "--window", str(self.id), str(x), str(y), "click", "1")

    def picture(self):
        return subprocess.run(["import", "-window", str(self.id), "ppm:-"], capture_output=True, timeout=60).stdout

    def row(self, i):
        """Clicks the row and returns once the window shows the row taken: changed (the row lit, the cursor at its
        start) and drawn (two grabs in a row alike). The recorder takes a row after the click's release, in a
        later turn of its event loop: a record click sent sooner could start a take on the row before."""
        grabs = [self.picture()]
        assert wait_for(lambda: grabs.append(self.picture()) or grabs[-1] == grabs[-2], 10), "the window kept changing"
        before = grabs[-1]
        self.click(120, 4 + 12 + 25 * i)
        assert wait_for(lambda: grabs.append(self.picture()) or before != grabs[-1] == grabs[-2], 10), \
            "the recorder window did not change after the row click"

    def record(self):  # sBitBtn1 in the bottom panel
        self.click(19, self.height - 68 + 20 + 13)

    def save(self):  # sBitBtn6 "Guardar"
        self.click(486, self.height - 68 + 20 + 22)


class Browser:
    """Headless Chromium with the DevTools protocol on a pipe (fd 3 in, fd 4 out, messages end in NUL)."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="chromium-profile-")
        to_chrome_r, self.to_chrome = os.pipe()
        self.from_chrome, from_chrome_w = os.pipe()
        # Chromium's ends move above 3 and 4 first, so the shell's redirections cannot close them.
        to_chrome_r, from_chrome_w = (self._high(fd) for fd in (to_chrome_r, from_chrome_w))
        args = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", "--mute-audio", "--window-size=1280,800", "--remote-debugging-pipe",
                f"--user-data-dir={self.profile}", "about:blank"]
        shell = f'exec "$0" "$@" 3<&{to_chrome_r} 4>&{from_chrome_w} {to_chrome_r}<&- {from_chrome_w}>&-'
        self.proc = subprocess.Popen(["bash", "-c", shell, CHROMIUM, *args], pass_fds=(to_chrome_r, from_chrome_w),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self.buffer = b""
        self.next_id = 0
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.call("Page.enable", session=True)
        self.call("Runtime.enable", session=True)

    @staticmethod
    def _high(fd):
        high = fcntl.fcntl(fd, fcntl.F_DUPFD, 10)
        os.close(fd)
        return high

    def call(self, method, session=False, **params):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params}
        if session:
            msg["sessionId"] = self.session
        os.write(self.to_chrome, json.dumps(msg).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                chunk = os.read(self.from_chrome, 1 << 16)
                if not chunk:
                    raise RuntimeError("Chromium closed the DevTools pipe")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})

    def go(self, url):
        self.call("Page.navigate", session=True, url=url)

    def js(self, expression):
        r = self.call("Runtime.evaluate", session=True, expression=expression, returnByValue=True,
                      awaitPromise=True)
        if "exceptionDetails" in r:
            raise RuntimeError(f"{expression}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def wait_for(self, expression, what, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.js(expression)
            except RuntimeError:
                value = None  # the page is between documents
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}; page text: {self.text()!r}")
            time.sleep(0.05)

    def text(self):
        try:
            return self.js("document.body ? document.body.innerText : ''")
        except RuntimeError:
            return ""

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", session=True, format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close")
        except (RuntimeError, OSError):
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        os.close(self.to_chrome)
        os.close(self.from_chrome)
        shutil.rmtree(self.profile, ignore_errors=True)


def _cleanups(owner):
    """Where a set-up is undone: with the test class (when called in setUpClass) or with the one test."""
    return owner.addClassCleanup if isinstance(owner, type) else owner.addCleanup


def dev_server_and_folder(owner, prefix):
    """The development server (owner.dev) and a temporary folder (owner.temp: the agents' runtime folder) for a
    test class, when called in setUpClass, or for one test; both go with it."""
    cleanup = _cleanups(owner)
    owner.dev = DevServer()
    cleanup(owner.dev.stop)
    owner.temp = tempfile.mkdtemp(prefix=prefix)
    cleanup(shutil.rmtree, owner.temp, True)


def desktop_agent(owner, binary, runtime=None, env=None, **agent_args):
    """The agent on the test display, allowed on owner.dev, with `runtime` (else owner.temp) as its runtime folder;
    stopped with the class or the test that started it, and its program folder removed unless the caller gave it."""
    cleanup = _cleanups(owner)
    agent = Agent(binary, allowed=[owner.dev.base],
                  env={"XDG_RUNTIME_DIR": runtime or owner.temp, "QT_QPA_PLATFORM": "xcb", **(env or {})},
                  **agent_args)
    if not agent_args.get("home"):
        cleanup(shutil.rmtree, agent.home, True)
    cleanup(agent.stop)
    return agent


def desktop_browser(owner, worklist=False):
    """Headless Chromium (owner.browser), closed with the class or the test. With `worklist`, on the development
    server's worklist demo once the page's probe found the agent."""
    owner.browser = Browser()
    _cleanups(owner)(owner.browser.close)
    if worklist:
        show_worklist(owner)


def show_worklist(owner):
    """owner.browser on owner.dev's worklist demo, once the page's probe found the agent."""
    owner.browser.go(owner.dev.base + "?demo=1")
    owner.browser.wait_for("document.getElementById('agent-status').classList.contains('ok')", "the agent probe")


def server_requests(test, path):
    """The requests test.dev recorded for `path` (None: all), oldest first."""
    status, body = test.dev.request("GET", "/__inspect/requests")
    test.assertEqual(status, 200)
    return [r for r in json.loads(body) if path is None or r["path"] == path]


def worklist_command(test, button):
    """Clicks the worklist's `button` (a CSS selector) and waits until the agent answered the page and asked
    test.dev for the session properties: the agent has taken the command."""
    before = len(server_requests(test, "/tools/props.php"))
    test.browser.js(f"document.querySelector('{button}').click(); true")
    test.browser.wait_for("document.getElementById('command-status').textContent.includes('respondió')",
                          "the agent's answer")
    test.assertTrue(wait_for(lambda: len(server_requests(test, "/tools/props.php")) > before, 20),
                    "the agent never asked for the session properties")


def noise_into_the_mic(test_class, folder, seconds=120):
    """Pink noise played into the null sink while the class's tests run, so that takes record sound from `mic`."""
    noise = os.path.join(folder, "noise.wav")
    run("sox", "-n", "-r", "11025", "-c", "1", "-b", "16", noise, "synth", str(seconds), "pinknoise", "vol", "0.3")
    player = subprocess.Popen(["paplay", "-d", "nullsink", noise], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    test_class.addClassCleanup(player.wait)
    test_class.addClassCleanup(player.terminate)


def _docked(icon):
    """True once the tray host (trayer) holds the icon's window: a click before that reaches a window that is
    about to be moved into the tray, and is lost."""
    return any("trayer" in run("xprop", "-id", str(w), "WM_CLASS").stdout.lower() for w in _ancestors(icon))


def tray_icon(pid):
    """The tray icon of the agent with that process id (a small window titled "Tervio Desktop") once it is docked
    in the tray, or None."""
    for window in run("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Tervio Desktop$").stdout.split():
        if max(geometry(window)[2:]) <= 64 and _docked(window):
            return window
    return None


def choose_tray_entry(pid, quarter):
    """Opens the tray icon's menu with the right button and clicks the entry at that quarter of the menu's height
    ("Pedal..." at 1, "Cerrar <user>" at 3). False when the icon or the menu did not show, or the menu stayed open.
    The pointer rests on the entry, highlighted, before the click: a menu just shown may not yet take a click that
    comes with the pointer's first move into it."""
    icon = wait_for(lambda: tray_icon(pid), 15)
    if icon is None:
        return False

    def shown():
        return set(run("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", ".*").stdout.split())

    before = shown()
    # Sent to the icon itself: on this desktop an editor, kept on top, may cover the tray's panel.
    run("xdotool", "click", "--window", icon, "3")
    menu = wait_for(lambda: shown() - before, 10)
    if not menu:
        return False
    menu = next(iter(menu))
    x, y, w, h = geometry(menu)

    def picture():
        return subprocess.run(["import", "-window", str(menu), "ppm:-"], capture_output=True, timeout=60).stdout

    # The menu as drawn before the pointer comes: two grabs in a row alike.
    grabs = [picture()]
    if not wait_for(lambda: grabs.append(picture()) or grabs[-1] == grabs[-2], 10):
        return False
    unlit = grabs[-1]
    run("xdotool", "mousemove", str(x + w // 2), str(y + h * quarter // 4))
    # The click waits until the menu shows the entry under the pointer highlighted: it takes clicks then.
    if not wait_for(lambda: picture() != unlit, 10):
        return False
    run("xdotool", "click", "1")
    return bool(wait_for(lambda: menu not in shown(), 5))

