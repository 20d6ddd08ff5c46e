#!/usr/bin/env python3
"""The end of the login session (SIGTERM, as a logout sends it) while a box waits for the user: the real agent
under Xvfb + openbox with its boxes on screen (not recorded), with a box of the start, an editor's save question
and a recorder's question open. It must end within 5 s with exit code 0, keeping the unsent dictations.

Usage: agent_session_end_test.py <path of tervio-desktop>"""

import glob
import math
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)
from agent_harness import AGENT_PORT, command, get, port_answers, wait_for  # noqa: E402
from desktop_kit import agent_program, desktop_agent, dev_server_and_folder, run, windows_titled  # noqa: E402

AGENT = None
CAPTION_1003 = "María José Muñoz Pérez - 2024-05-17. TC DE CRÁNEO SIN CONTRASTE(CT) "


def boxes_of(pid, title):
    """Visible windows of the process titled `title` that are larger than a tray icon."""
    found = []
    for window in run("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", f"^{title}$").stdout.split():
        if "WIDTH" in (shell := run("xdotool", "getwindowgeometry", "--shell", window).stdout):
            size = dict(line.split("=", 1) for line in shell.split())
            if int(size["WIDTH"]) > 64 and int(size["HEIGHT"]) > 64:
                found.append(window)
    return found


def write_tone(path, seconds=1.0):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(11025)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 11025)))
                               for i in range(int(11025 * seconds))))


class SessionEndWithABoxOpen(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        dev_server_and_folder(cls, "agent-session-end-")

    def start(self, env=None, wait=True, home=None):
        # No recorded boxes: each box is a real window on the display, waiting for the user.
        return desktop_agent(self, AGENT, home=home, wait=wait, env={"TERVIO_TEST_DIALOGS": "", **(env or {})})

    def end_session(self, agent):
        """SIGTERM; the program must be gone within 5 s, with exit code 0 and its port free."""
        started = time.monotonic()
        agent.proc.send_signal(signal.SIGTERM)
        try:
            agent.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.fail(f"still running 5 s after SIGTERM: {agent.log_lines()}")
        self.assertLess(time.monotonic() - started, 5.0)
        self.assertEqual(agent.proc.returncode, 0, agent.output_text())
        self.assertFalse(port_answers(AGENT_PORT))

    def test_a_box_of_the_start(self):
        # No sound server: "No se pudo inicializar el sonido" waits before the command server starts.
        agent = self.start(env={"PULSE_SERVER": "unix:" + os.path.join(self.temp, "no-sound-server")}, wait=False)
        self.assertTrue(wait_for(lambda: boxes_of(agent.proc.pid, "Tervio Desktop") or agent.proc.poll() is not None,
                                 30), agent.output_text())
        self.assertIsNone(agent.proc.poll(), agent.output_text())
        self.end_session(agent)

    def test_an_editors_save_question(self):
        agent = self.start()
        self.assertEqual(get(command("/editor", self.dev.base, id_="1003"))[0], 200)
        self.assertTrue(wait_for(lambda: any(line.startswith("Editor del examen 1003:") for line in agent.log_lines()),
                                 120), agent.log_lines())
        [editor] = windows_titled(CAPTION_1003)
        # A template never saved: closing asks whether to save it.
        run("xdotool", "windowactivate", "--sync", str(editor), "key", "--clearmodifiers", "alt+F4")
        self.assertTrue(wait_for(lambda: boxes_of(agent.proc.pid, "Archivo no guardado"), 20), agent.log_lines())
        self.end_session(agent)

        # The report the server never got is kept, as the office wrote it, in the state folder.
        kept_folder = os.path.join(agent.state_dir(), "informes sin guardar")
        kept = glob.glob(os.path.join(kept_folder, "informe 1003 *.docx"))
        self.assertEqual(len(kept), 1, agent.log_lines())
        self.assertEqual(os.stat(kept[0]).st_mode & 0o777, 0o600)
        with zipfile.ZipFile(kept[0]) as docx:
            self.assertIn("Muñoz", docx.read("word/document.xml").decode("utf-8"))

        # The next start says where it is, the one after it no more (the start logs what it tells before the
        # command server answers).
        def told(a):
            return [line for line in a.log_lines() if line.startswith("Informe sin guardar de una sesión anterior")]
        again = desktop_agent(self, AGENT, home=agent.home)
        self.assertTrue(wait_for(lambda: any("informes sin guardar" in box and os.path.basename(kept[0]) in box
                                             for box in again.boxes()), 20), again.boxes())
        self.assertEqual(len(told(again)), 1, again.log_lines())
        again.stop()
        third = desktop_agent(self, AGENT, home=agent.home)
        self.assertEqual(len(told(third)), 1, third.log_lines())

    def test_a_recorders_question_keeps_the_unsent_dictation(self):
        # A dictation left unsent by an earlier run: the patient's recorder offers to send it as it opens.
        home = tempfile.mkdtemp(prefix="agent-session-end-home-")
        state = os.path.join(home, "state", "tervio-desktop")
        os.makedirs(state, mode=0o700)
        tag = self.dev.base.replace(":", "_").replace("/", "_")
        unsent = os.path.join(state, f"SIN_ENVIAR.{tag}.1005.wav")
        write_tone(unsent)
        os.chmod(unsent, 0o600)
        agent = self.start(home=home)
        self.assertEqual(get(command("/recorder", self.dev.base, id_="1005"))[0], 200)
        self.assertTrue(wait_for(lambda: boxes_of(agent.proc.pid, "Atención"), 60), agent.log_lines())
        self.end_session(agent)
        self.assertTrue(os.path.exists(unsent), os.listdir(state))


if __name__ == "__main__":
    AGENT = agent_program(__doc__, tools=("xdotool",))
    unittest.main(verbosity=2)
