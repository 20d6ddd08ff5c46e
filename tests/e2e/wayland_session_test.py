#!/usr/bin/env python3
"""The agent in a Wayland session (scripts/testenv with TERVIO_TESTENV_DESKTOP=wayland: weston's headless
compositor with XWayland, no tray host), as a user of a default Debian desktop starts it, with no platform
chosen. One agent run: it says in its log that it runs through XWayland; with no tray host it tells the
desktop's notification service (a stand-in, build/fake-notifications) how to reach it; an editor opens with the
office drawn inside it and its dictation player beside it; the recorder records from the microphone under
`--action record` and sends under `--action save`; `--quit` ends the program with 0.

Usage: wayland_session_test.py <path of tervio-desktop> <path of fake-notifications>
With TERVIO_TESTENV_DESKTOP=wayland it starts that environment itself when it runs in another one.
TERVIO_DESKTOP_SCREENSHOTS=FOLDER keeps the editor's picture there (wayland.png; an X11 run of the same test
writes x11.png), for comparing the two by eye."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)
from agent_harness import AGENT_PORT, Agent, DevServer, cannot_run, command, get, port_answers, wait_for  # noqa: E402
from desktop_kit import agent_program, run, windows_named, windows_titled  # noqa: E402

AGENT = NOTIFICATIONS = None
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
        # As started by the session: whatever platform the agent picks itself. One answer: sending with a
        # study left without dictation.
        os.environ.pop("QT_QPA_PLATFORM", None)
        self.agent = Agent(AGENT, allowed=[self.dev.base], answers="yes", env={"XDG_RUNTIME_DIR": self.temp})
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

        # The editor, with the office drawn inside it.
        get(command("/editor", self.dev.base, id_="1001"))
        self.assertTrue(wait_for(lambda: any(l.startswith("Editor del examen 1001: ") for l in self.agent.log_lines()),
                                 120), self.agent.log_lines())
        self.assertTrue(wait_for(lambda: windows_titled(EDITOR_CAPTION), 20))
        [editor] = windows_titled(EDITOR_CAPTION)
        shots = os.environ.get("TERVIO_DESKTOP_SCREENSHOTS") or self.temp
        os.makedirs(shots, exist_ok=True)
        shot = os.path.join(shots, "wayland.png" if WAYLAND else "x11.png")

        def drawn():
            run("import", "-window", str(editor), shot)
            # The document's middle: the page, the report's text on it; an empty or black host has one colour.
            colours, mean = picture_facts(shot, 200, 250, 800, 300)
            return colours > 20 and mean > 0.5
        self.assertTrue(wait_for(drawn, 30, 0.5), f"the office is not drawn inside the editor (see {shot})")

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
        self.assertEqual(len(self.agent.boxes()), 1, self.agent.boxes())
        if WAYLAND:
            self.assertEqual(len(self.notifications.shown), 1, "said once")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    if os.environ.get("TERVIO_TESTENV_DESKTOP") == "wayland" and not WAYLAND:
        # Asked for the Wayland desktop from another one: a test environment of its own.
        if not shutil.which("weston") or not shutil.which("Xwayland"):
            cannot_run("needs weston and Xwayland (packages weston, xwayland)")
        with_testenv = os.path.join(HERE, "..", "..", "scripts", "with-testenv")
        os.execv(with_testenv, [with_testenv, sys.executable, os.path.abspath(__file__), *sys.argv[1:]])
    AGENT = agent_program(__doc__, tools=("xdotool", "import", "convert", "pactl", "paplay", "sox"))
    NOTIFICATIONS = os.path.abspath(sys.argv.pop(1))
    if not os.environ.get("PULSE_SERVER"):
        cannot_run("needs the sound server of scripts/with-testenv")
    unittest.main(verbosity=2)
