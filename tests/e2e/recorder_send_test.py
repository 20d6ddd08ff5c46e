#!/usr/bin/env python3
"""Saving dictations end to end: the worklist page in headless Chromium opens the recorder of the real agent
(Xvfb + openbox) for a patient with two studies; takes are recorded from the `mic` source while sound plays
into the null sink, with the window's own buttons clicked through xdotool; "Guardar" sends them. Checked from
outside: the development server holds one MP3 per study with the fields in order, each decoding (mpg123) to
the length of the dictation that was on disk; the local files are gone; the window closed. Then a take
left unsent when the agent is killed comes back with the next start and is sent after the question, and so
do the dictations (and the running take) of a login session that ends while the server refuses them.

Usage: recorder_send_test.py <path of tervio-desktop>"""

import datetime
import json
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)
from agent_harness import privacy_problems, wait_for, wait_for_free_port  # noqa: E402
from desktop_kit import (RecorderWindow, agent_program, desktop_agent, desktop_browser,  # noqa: E402
                         dev_server_and_folder, geometry, noise_into_the_mic, run, seconds, show_worklist, take_seconds,
                         wait_for_take, windows_named)

AGENT = None


class SendFromTheWorklist(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        dev_server_and_folder(cls, "recorder-send-tmp-")
        cls.refs = tempfile.mkdtemp(prefix="recorder-send-refs-")  # the test's own files, apart from the agent's
        cls.addClassCleanup(shutil.rmtree, cls.refs, True)
        # Sound for the mic for as long as the test records.
        noise_into_the_mic(cls, cls.refs)
        desktop_browser(cls)

    def start_agent(self, answers=None):
        wait_for_free_port()
        agent = desktop_agent(self, AGENT, home=getattr(self, "home", None), answers=answers)
        self.home = agent.home
        show_worklist(self)
        return agent

    def uploads(self):
        status, body = self.dev.request("GET", "/__inspect/uploads")
        self.assertEqual(status, 200)
        return json.loads(body)

    def dictate(self, agent, patient, name, clicked=True):
        """Clicks the patient's "Dictar" and returns the recorder window once its studies are listed and it stands
        at its place, kept on top: the clicks of the test reach its controls from then on. Without `clicked`, once
        the window shows."""
        loads = len(self.loads(agent))
        self.browser.js(f"document.querySelector('tr[data-patient=\"{patient}\"] button.dictar').click(); true")
        self.assertTrue(wait_for(lambda: windows_named(name), 30), f"no recorder window for {name}")
        if not clicked:
            return None
        self.assertTrue(wait_for(lambda: len(self.loads(agent)) > loads, 60), agent.log_lines())
        screen_w = int(run("xdotool", "getdisplaygeometry").stdout.split()[0])

        def placed():
            windows = windows_named(name)
            if not windows:
                return None
            x, _, w, _ = geometry(windows[0])
            above = "_NET_WM_STATE_ABOVE" in run("xprop", "-id", str(windows[0]), "_NET_WM_STATE").stdout
            return windows[0] if x + w == screen_w and above else None

        window = wait_for(placed, 20)
        self.assertTrue(window, f"the recorder window for {name} never stood at the right edge, on top")
        return RecorderWindow(window)

    @staticmethod
    def loads(agent):
        return [line for line in agent.log_lines() if line.startswith("Grabadora: ") and " estudios cargados" in line]

    def wav(self, exam):
        return os.path.join(self.work(), self.dev.base.replace(":", "_").replace("/", "_") + f".{exam}.wav")

    def work(self):
        return os.path.join(self.temp, "tervio-desktop")

    @staticmethod
    def take_file(agent, exam):
        """The take being recorded for the exam (kept in the state folder until it is spliced)."""
        return os.path.join(agent.state_dir(), f"tmp{exam}.wav")

    def take(self, agent, window, row, length=1.5):
        exam = ("1005", "1006")[row]
        take_file = self.take_file(agent, exam)
        window.row(row)
        window.record()
        self.assertTrue(wait_for_take(take_file, length), f"the take holds {take_seconds(take_file)} s")
        window.record()
        # The splice is over once the take's file is gone and the dictation holds it.
        self.assertTrue(wait_for(lambda: not os.path.exists(take_file) and os.path.exists(self.wav(exam)), 20))

    def uploaded_seconds(self, exam):
        status, body = self.dev.request("GET", f"/tools/dlfile.php?sid=sid-demo&tabla=D_EXAMENES&tipo=SND&idx={exam}")
        self.assertEqual(status, 200)
        mp3 = os.path.join(self.refs, f"sent-{exam}.mp3")
        with open(mp3, "wb") as f:
            f.write(body)
        wav = mp3 + ".wav"
        self.assertEqual(run("mpg123", "-q", "-w", wav, mp3).returncode, 0)
        return seconds(wav)

    def fields(self, exam):
        date = datetime.date.today().strftime("%Y.%m.%d")
        return [["tabla", "D_EXAMENES"], ["tipo", "SND"], ["ID_M_USUARIO", "7"], ["sid", "sid-demo"],
                ["idx", exam], ["FILENAME", f"D_EXAMENES.{exam}.{date}.0.SND.mp3"], ["onsave", "camb_dictado"]]

    def test_1_two_studies_recorded_and_saved(self):
        agent = self.start_agent()
        before = len(self.uploads())
        window = self.dictate(agent, "503", "Ana Ruiz")
        self.take(agent, window, 0)
        self.take(agent, window, 1)
        lengths = {exam: seconds(self.wav(exam)) for exam in ("1005", "1006")}
        self.assertGreater(lengths["1006"], 1.0, agent.boxes())

        window.save()
        self.assertTrue(wait_for(lambda: len(self.uploads()) >= before + 2, 30), agent.boxes())
        sent = self.uploads()[before:]
        self.assertEqual([u["idx"] for u in sent], ["1005", "1006"])
        for upload in sent:
            exam = upload["idx"]
            self.assertEqual(upload["fields"], self.fields(exam))
            self.assertAlmostEqual(self.uploaded_seconds(exam), lengths[exam], delta=0.1)
        self.assertTrue(wait_for(lambda: not windows_named("Ana Ruiz"), 10))
        left = [n for n in os.listdir(self.work()) if n.endswith((".wav", ".mp3"))]
        self.assertEqual(left, [])
        self.assertEqual(agent.boxes(), [])
        self.assertEqual(agent.stop(), 0)
        self.assertEqual(privacy_problems(agent), [])

    def test_2_killed_agent_keeps_the_unsent_take_and_offers_it_again(self):
        agent = self.start_agent()
        window = self.dictate(agent, "503", "Ana Ruiz")
        self.take(agent, window, 1)
        recorded = seconds(self.wav("1006"))
        agent.proc.send_signal(signal.SIGKILL)
        agent.proc.wait()
        # Kept in the state folder, which survives a reboot; the take went there too and is gone.
        unsent = [n for n in os.listdir(agent.state_dir()) if n.startswith("SIN_ENVIAR.")]
        self.assertEqual(len(unsent), 1, os.listdir(agent.state_dir()))
        self.assertTrue(unsent[0].endswith(".1006.wav"))

        # The next start: the patient's recorder takes it back and asks; "yes" sends it.
        before = len(self.uploads())
        agent = self.start_agent(answers="yes")
        self.assertTrue(any(line.startswith("Dictado sin enviar de una sesión anterior: ") and line.endswith(unsent[0])
                            for line in agent.log_lines()), agent.log_lines())
        self.dictate(agent, "503", "Ana Ruiz", clicked=False)
        self.assertTrue(wait_for(lambda: len(self.uploads()) > before, 30), agent.boxes())
        [upload] = self.uploads()[before:]
        self.assertEqual(upload["idx"], "1006")
        self.assertAlmostEqual(self.uploaded_seconds("1006"), recorded, delta=0.1)
        boxes = agent.boxes()
        self.assertEqual(len(boxes), 1, boxes)
        self.assertTrue(boxes[0].startswith("question|Atención|Estos estudios tienen dictados grabados"), boxes)
        self.assertFalse([n for n in os.listdir(agent.state_dir()) if n.startswith("SIN_ENVIAR.")])
        self.assertEqual(agent.stop(), 0)
        self.assertEqual(privacy_problems(agent), [])

    def test_3_end_of_the_login_session_keeps_what_is_unsent_and_never_waits(self):
        """Autoguardar on and a server that refuses uploads: a failed save leaves no MP3 behind; the end of the
        login session (SIGTERM) during a take ends the agent at once; both the spliced dictation and the take
        that was running come back at the next start and are sent."""
        self.dev.request("GET", "/__faults?upload=notok")
        self.addCleanup(self.dev.request, "GET", "/__faults?upload=none")
        agent = self.start_agent()
        with open(os.path.join(agent.home, "Recorder.ini"), "w") as f:
            f.write("[recorder]\nevents=1\nunified=0\nautosave=1\n")
        agent.stop()
        agent = self.start_agent()
        window = self.dictate(agent, "503", "Ana Ruiz")
        self.take(agent, window, 1)
        spliced_1006 = seconds(self.wav("1006"))
        window.save()  # refused by the server
        self.assertTrue(wait_for(lambda: any("Falló el envío" in b for b in agent.boxes()), 30), agent.boxes())
        self.assertEqual([n for n in os.listdir(self.work()) if n.endswith(".mp3")], [])

        window.row(0)
        clicked = time.monotonic()
        window.record()
        # The session ends once the take has recorded a second.
        take_file = self.take_file(agent, "1005")
        self.assertTrue(wait_for_take(take_file, 1.0), f"the take holds {take_seconds(take_file)} s")
        written = take_seconds(take_file)
        started = time.monotonic()
        agent.proc.send_signal(signal.SIGTERM)
        agent.proc.wait(timeout=10)
        ran = time.monotonic() - clicked
        self.assertLess(time.monotonic() - started, 5.0)
        state = agent.state_dir()
        self.assertEqual(sorted(n.rsplit(".", 2)[1] for n in os.listdir(state) if n.startswith("SIN_ENVIAR.")),
                         ["1005", "1006"], os.listdir(state))
        self.assertEqual([n for n in os.listdir(self.work()) if n.endswith(".mp3")], [])
        left = sorted(os.listdir(state))

        self.dev.request("GET", "/__faults?upload=none")
        before = len(self.uploads())
        agent = self.start_agent(answers="yes")
        self.dictate(agent, "503", "Ana Ruiz", clicked=False)
        self.assertTrue(wait_for(lambda: len(self.uploads()) >= before + 2, 30), agent.boxes())
        self.assertEqual(sorted(u["idx"] for u in self.uploads()[before:]), ["1005", "1006"])
        self.assertAlmostEqual(self.uploaded_seconds("1006"), spliced_1006, delta=0.1)
        # After the row click the cursor stood at 0: the take replaced the dictation but for its first
        # hundredth. It holds all the sound it had written when the session ended, and no more than the mic gave
        # from the record click to the agent's end (the device starts a little late, never early).
        taken = self.uploaded_seconds("1005")
        self.assertGreaterEqual(taken, written - 0.1, (written, left, agent.log_lines()))
        self.assertLessEqual(taken, ran + 0.1, ran)
        self.assertFalse([n for n in os.listdir(state) if n.startswith(("SIN_ENVIAR.", "TOMA.", "tmp"))],
                         os.listdir(state))
        self.assertEqual(agent.stop(), 0)


if __name__ == "__main__":
    AGENT = agent_program(__doc__, tools=('chromium', 'xdotool', 'paplay'))
    unittest.main(verbosity=2)
