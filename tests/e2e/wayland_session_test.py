#!/usr/bin/env python3
"""The agent in a Wayland session (scripts/testenv with TERVIO_TESTENV_DESKTOP=wayland: weston's headless
compositor with XWayland, no tray host), as a user of a default Debian desktop starts it, with no platform
chosen. One agent run: it says in its log that it runs through XWayland; with no tray host it tells the
desktop's notification service (a stand-in, build/fake-notifications) how to reach it; an editor opens with the
office drawn inside it and its dictation player beside it; the recorder records from the microphone under
`--action record` and sends under `--action save`; `--quit` ends the program with 0. On the session's GNOME (as
XDG_CURRENT_DESKTOP says) the agent asks once at the start whether to write its keys into GNOME's shortcuts, and
writes them (a key file settings store of the test's own).

Usage: wayland_session_test.py <path of tervio-desktop> <path of fake-notifications>
With TERVIO_TESTENV_DESKTOP=wayland it first opens the same editor in an X11 environment (the running one, else
one of its own) and keeps the picture's coarse facts; then it starts the Wayland environment itself when it runs
in another one, and compares the editor's picture there with the X11 one: the page drawn as large, in the same
place. TERVIO_DESKTOP_SCREENSHOTS=FOLDER keeps both pictures there (x11.png, wayland.png), for comparing by eye."""

import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)
from agent_harness import AGENT_PORT, Agent, DevServer, cannot_run, command, get, port_answers, wait_for  # noqa: E402
from desktop_kit import agent_program, run, windows_named, windows_titled  # noqa: E402

AGENT = NOTIFICATIONS = X11_FACTS = None
WAYLAND = os.environ.get("XDG_SESSION_TYPE") == "wayland"
EDITOR_CAPTION = "María José Muñoz Pérez - 2024-05-17. RX TÓRAX PA Y LATERAL(CR) "
RECORDER_PATIENT = "Ana Ruiz"  # patient 503: studies 1005 (with a stored dictation) and 1006


class NotificationService:
    """build/fake-notifications on the session bus; what it was shown, as dictionaries."""

    def __init__(self):
        self.proc = subprocess.Popen([NOTIFICATIONS], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("fake-notifications did not start")
        self.shown = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.shown.append(json.loads(line))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.reader.join(5)
        self.proc.stdout.close()


def picture_facts(path, x, y, w, h):
    """(unique colours, mean brightness 0..1) of a part of a picture."""
    out = run("convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-format", "%k %[fx:mean]", "info:").stdout
    colours, mean = out.split()
    return int(colours), float(mean)


def page_facts(path):
    """The editor's picture in coarse facts that do not depend on the desktop's pixels: the share of the picture
    that is white, and where the document's page is (its left, top and right edges as shares of the picture)."""
    pgm = subprocess.run(["convert", path, "-fuzz", "4%", "-fill", "black", "+opaque", "white", "-colorspace",
                          "gray", "-depth", "8", "pgm:-"], capture_output=True, timeout=60, check=True).stdout
    magic, width, height, _maxval, pixels = pgm.split(maxsplit=4)
    assert magic == b"P5"
    width, height = int(width), int(height)

    def white(x, y):
        return pixels[y * width + x] > 127

    def white_share(xs, y):
        return sum(white(x, y) for x in xs) / len(xs)
    # The page's columns: white all down the lower part of the picture (the page's blank lower half).
    band = range(int(height * 0.45), int(height * 0.95))
    columns = [all(white(x, y) for y in band[::4]) for x in range(width)]
    runs, start = [], None
    for x, is_white in enumerate(columns + [False]):
        if is_white and start is None:
            start = x
        elif not is_white and start is not None:
            runs.append((x - start, start, x - 1))
            start = None
    _, left, right = max(runs)
    # Its top edge: upwards from the band while the page's left margin (no text there) is white.
    across = range(left + 12, left + max(16, (right - left) // 12))
    top = band.start
    while top > 0 and white_share(across, top - 1) > 0.95:
        top -= 1
    return {"white": sum(p > 127 for p in pixels) / len(pixels),
            "page": [left / width, top / height, (right + 1) / width], "size": [width, height]}


def open_editor_drawn(test, agent, dev, shot):
    """Opens exam 1001's report; returns once the office is drawn inside the editor, with its picture in `shot`."""
    get(command("/editor", dev.base, id_="1001"))
    test.assertTrue(wait_for(lambda: any(l.startswith("Editor del examen 1001: ") for l in agent.log_lines()), 120),
                    agent.log_lines())
    test.assertTrue(wait_for(lambda: windows_titled(EDITOR_CAPTION), 20))
    [editor] = windows_titled(EDITOR_CAPTION)

    def drawn():
        run("import", "-window", str(editor), shot)
        # The document's middle: the page, the report's text on it; an empty or black host has one colour.
        colours, mean = picture_facts(shot, 200, 250, 800, 300)
        return colours > 20 and mean > 0.5
    test.assertTrue(wait_for(drawn, 30, 0.5), f"the office is not drawn inside the editor (see {shot})")


def screenshots_folder(fallback):
    shots = os.environ.get("TERVIO_DESKTOP_SCREENSHOTS") or fallback
    os.makedirs(shots, exist_ok=True)
    return shots


class EditorOnX11(unittest.TestCase):
    """The X11 run that the Wayland one is compared with: the editor's picture, its facts written to the file
    named by TERVIO_X11_EDITOR_FACTS."""

    def test_editor_picture(self):
        self.assertNotEqual(os.environ.get("XDG_SESSION_TYPE"), "wayland")
        temp = tempfile.mkdtemp(prefix="desktop-session-x11-")
        self.addCleanup(shutil.rmtree, temp, True)
        dev = DevServer()
        self.addCleanup(dev.stop)
        os.environ.pop("QT_QPA_PLATFORM", None)
        agent = Agent(AGENT, allowed=[dev.base], env={"XDG_RUNTIME_DIR": temp})
        self.addCleanup(shutil.rmtree, agent.home, True)
        self.addCleanup(agent.stop)
        shot = os.path.join(screenshots_folder(temp), "x11.png")
        open_editor_drawn(self, agent, dev, shot)
        with open(os.environ["TERVIO_X11_EDITOR_FACTS"], "w") as f:
            json.dump(page_facts(shot), f)
        done = subprocess.run([AGENT, "--quit"], env=agent.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        agent.proc.wait(timeout=30)
        self.assertEqual(agent.boxes(), [])


class AgentOnTheDesktop(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="desktop-session-")
        self.addCleanup(shutil.rmtree, self.temp, True)
        self.notifications = NotificationService()
        self.addCleanup(self.notifications.stop)
        self.dev = DevServer()
        self.addCleanup(self.dev.stop)
        noise = os.path.join(self.temp, "noise.wav")
        run("sox", "-n", "-r", "11025", "-c", "1", "-b", "16", noise, "synth", "60", "pinknoise", "vol", "0.3")
        self.noise = subprocess.Popen(["paplay", "-d", "nullsink", noise], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        self.addCleanup(self.noise.wait)
        self.addCleanup(self.noise.terminate)
        # As started by the session: whatever platform the agent picks itself. The answers: "Sí" to writing
        # GNOME's shortcuts (with the OK of what was written), then sending with a study left without dictation.
        os.environ.pop("QT_QPA_PLATFORM", None)
        env = {"XDG_RUNTIME_DIR": self.temp}
        if WAYLAND:
            env.update(XDG_CURRENT_DESKTOP="GNOME", GSETTINGS_BACKEND="keyfile", XDG_CONFIG_HOME=self.temp)
        self.agent = Agent(AGENT, allowed=[self.dev.base], answers="yes,ok,yes" if WAYLAND else "yes", env=env)
        self.addCleanup(shutil.rmtree, self.agent.home, True)
        self.addCleanup(self.agent.stop)

    def hand_over(self, *args):
        done = subprocess.run([AGENT, *args], env=self.agent.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)

    def take_files(self):
        state = self.agent.state_dir()
        return [os.path.join(state, n) for n in os.listdir(state)
                if n.startswith("tmp") and n.endswith(".wav")] if os.path.isdir(state) else []

    def uploads(self):
        status, body = self.dev.request("GET", "/__inspect/uploads")
        self.assertEqual(status, 200)
        return json.loads(body)

    def test_the_agent_through_a_session(self):
        session = "wayland, plataforma xcb (XWayland)" if WAYLAND else "x11, plataforma xcb"
        self.assertIn(f"Escritorio: sesión {session}", self.agent.log_lines())

        # No tray host on this desktop: the user is told once how to reach the program.
        if WAYLAND:
            self.assertTrue(wait_for(lambda: self.notifications.shown, 20), self.agent.log_lines())
            [shown] = self.notifications.shown
            self.assertEqual(shown["summary"], "Tervio Desktop está en marcha, sin icono en la bandeja")
            self.assertIn("tervio-desktop --quit", shown["body"])
            self.assertIn("tervio-desktop --pedal", shown["body"])

        # GNOME on Wayland: asked once whether to write the keys into GNOME's shortcuts; "Sí" wrote them.
        if WAYLAND:
            self.assertTrue(wait_for(lambda: len(self.agent.boxes()) >= 2, 20), self.agent.boxes())
            question, written = self.agent.boxes()[:2]
            self.assertTrue(question.startswith("question|Tervio Desktop|En GNOME sobre Wayland"), question)
            self.assertIn("Se añadieron 9 teclas rápidas", written)
            listed = subprocess.run(["gsettings", "get", "org.gnome.settings-daemon.plugins.media-keys",
                                     "custom-keybindings"], env=self.agent.env, capture_output=True, text=True)
            self.assertEqual(listed.stdout.count("/tervio-desktop-"), 9, listed)

        # The editor, with the office drawn inside it, as under X11: the page as large and in the same place.
        shot = os.path.join(screenshots_folder(self.temp), "wayland.png" if WAYLAND else "x11.png")
        open_editor_drawn(self, self.agent, self.dev, shot)
        if X11_FACTS:
            with open(X11_FACTS) as f:
                x11 = json.load(f)
            here = page_facts(shot)
            self.assertAlmostEqual(here["white"], x11["white"], delta=0.08, msg=f"{here} against X11's {x11}")
            for mine, theirs in zip(here["page"], x11["page"]):
                self.assertAlmostEqual(mine, theirs, delta=0.04, msg=f"{here} against X11's {x11}")

        # Its dictation player beside it. (Which editor is in front, for --action play, cannot be tested here:
        # weston's headless compositor has no keyboard, so its X window manager activates no window.)
        self.assertTrue(wait_for(lambda: windows_named("Dictado"), 20), self.agent.log_lines())

        # The recorder records what the microphone hears, and sends.
        get(command("/recorder", self.dev.base, id_="1005"))
        self.assertTrue(wait_for(lambda: windows_named(RECORDER_PATIENT), 30), self.agent.log_lines())
        self.assertTrue(wait_for(lambda: any(l.startswith("Grabadora: ") for l in self.agent.log_lines()), 30))
        self.hand_over("--action", "record")
        self.assertTrue(wait_for(self.take_files, 10), self.agent.log_lines())
        # A second of sound at 11025 Hz, 16 bits: the take holds it before it is stopped.
        self.assertTrue(wait_for(lambda: sum(os.path.getsize(f) for f in self.take_files()) > 22050, 15))
        self.hand_over("--action", "record")
        self.assertTrue(wait_for(lambda: not self.take_files(), 20), self.agent.log_lines())
        before = len(self.uploads())
        self.hand_over("--action", "save")
        self.assertTrue(wait_for(lambda: len(self.uploads()) > before, 30), self.agent.boxes())
        self.assertTrue(wait_for(lambda: not windows_named(RECORDER_PATIENT), 10))

        # --quit: the closing walk (the unchanged report closes without a question) and the end, with 0.
        self.hand_over("--quit")
        self.agent.proc.wait(timeout=30)
        self.assertEqual(self.agent.proc.returncode, 0, self.agent.output_text())
        self.assertFalse(port_answers(AGENT_PORT))
        self.assertEqual(len(self.agent.boxes()), 3 if WAYLAND else 1, self.agent.boxes())
        if WAYLAND:
            self.assertEqual(len(self.notifications.shown), 1, "said once")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    with_testenv = os.path.join(HERE, "..", "..", "scripts", "with-testenv")
    myself = [sys.executable, os.path.abspath(__file__), *sys.argv[1:]]
    if os.environ.get("TERVIO_TESTENV_DESKTOP") == "wayland" and not WAYLAND:
        # Asked for the Wayland desktop from another one: the X11 editor first, then a test environment of its own.
        if not shutil.which("weston") or not shutil.which("Xwayland"):
            cannot_run("needs weston and Xwayland (packages weston, xwayland)")
        facts = tempfile.NamedTemporaryFile(prefix="x11-editor-", suffix=".json", delete=False)
        facts.close()
        x11 = subprocess.run([with_testenv, *myself],
                             env=dict(os.environ, TERVIO_TESTENV_DESKTOP="x11", TERVIO_X11_EDITOR_FACTS=facts.name))
        if x11.returncode != 0:
            os.unlink(facts.name)
            sys.exit(x11.returncode)
        os.environ["TERVIO_X11_EDITOR_COMPARE"] = facts.name
        os.execv(with_testenv, [with_testenv, *myself])
    X11_FACTS = os.environ.pop("TERVIO_X11_EDITOR_COMPARE", None)
    if X11_FACTS:
        atexit.register(os.unlink, X11_FACTS)
    AGENT = agent_program(__doc__, tools=("xdotool", "import", "convert", "pactl", "paplay", "sox"))
    NOTIFICATIONS = os.path.abspath(sys.argv.pop(1))
    if not os.environ.get("PULSE_SERVER"):
        cannot_run("needs the sound server of scripts/with-testenv")
    only = "EditorOnX11" if os.environ.get("TERVIO_X11_EDITOR_FACTS") else "AgentOnTheDesktop"
    unittest.main(verbosity=2, defaultTest=only)
