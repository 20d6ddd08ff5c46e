#!/usr/bin/env python3
"""The recorder end to end: the worklist page in headless Chromium sends the recorder command to the real agent
(under Xvfb + openbox), which opens the recorder with the patient's studies from the development server. Checked
from outside: the agent's log, the WAV files in its private temporary folder (decoded length against the MP3's
own as mpg123 decodes it), the recorder window on the X display (xdotool), re-use on the same command and replacement on another
patient's, and the clean-up when the program ends.

Usage: recorder_worklist_test.py <path of tervio-desktop>
TERVIO_RECORDER_SCREENSHOT=FILE also saves a picture of the recorder window to FILE."""

import glob
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)
from agent_harness import privacy_problems, wait_for  # noqa: E402
from desktop_kit import (agent_program, desktop_agent, desktop_browser, dev_server_and_folder, geometry,  # noqa: E402
                         run, seconds, server_requests, settled_screenshot, windows_named, worklist_command)

AGENT = None


class RecorderFromTheWorklist(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        dev_server_and_folder(cls, "recorder-e2e-tmp-")
        cls.agent = desktop_agent(cls, AGENT)
        cls.work = os.path.join(cls.temp, "tervio-desktop")
        desktop_browser(cls, worklist=True)

    def requests(self, path):
        return server_requests(self, path)

    def dictate(self, patient):
        """Clicks the patient's "Dictar" button and waits until the agent has taken the command."""
        worklist_command(self, f'tr[data-patient="{patient}"] button.dictar')

    def loaded_lines(self):
        return [l for l in self.agent.log_lines() if l.startswith("Grabadora: ")]

    def wait_loaded(self, count):
        self.assertTrue(wait_for(lambda: len(self.loaded_lines()) >= count, 60),
                        f"no recorder load in the log: {self.agent.log_lines()}\n{self.agent.output_text()}")
        return self.loaded_lines()[count - 1]

    def wav(self, exam):
        return os.path.join(self.work, self.dev.base.replace(":", "_").replace("/", "_") + f".{exam}.wav")

    def stored_seconds(self, exam):
        """The stored MP3's length as mpg123 decodes it (gapless: without the encoder's delay and padding,
        which `soxi -D` of the MP3 itself counts for files without an ID3 tag)."""
        status, body = self.dev.request("GET", f"/tools/dlfile.php?sid=sid-demo&tabla=D_EXAMENES&tipo=SND&idx={exam}")
        self.assertEqual(status, 200)
        mp3 = os.path.join(self.agent.home, f"ref-{exam}.mp3")
        with open(mp3, "wb") as f:
            f.write(body)
        wav = mp3 + ".wav"
        self.assertEqual(run("mpg123", "-q", "-w", wav, mp3).returncode, 0)
        return seconds(wav)

    def test_recorder_opens_is_reused_and_replaced(self):
        # Patient 501: three studies, the first two with stored dictations.
        self.dictate("501")
        self.assertEqual(self.wait_loaded(1), "Grabadora: 3 estudios cargados, dictados guardados 1|1|0")
        self.assertTrue(wait_for(lambda: windows_named("María José Muñoz Pérez"), 10))
        [window] = windows_named("María José Muñoz Pérez")
        x, y, w, h = geometry(window)
        self.assertEqual((w, h), (536, 186))  # 50 pixels taller for three rows
        screen_w, screen_h = (int(v) for v in run("xdotool", "getdisplaygeometry").stdout.split())
        self.assertEqual(x + w, screen_w)  # bottom-right corner of the work area
        self.assertLessEqual(y + h, screen_h)
        self.assertGreater(y + h, screen_h - 80)
        state = run("xprop", "-id", str(window), "_NET_WM_STATE").stdout
        self.assertIn("_NET_WM_STATE_ABOVE", state)

        # Each stored dictation is a WAV in the dictation format as long as the MP3 itself.
        for exam in ("1001", "1002"):
            wav = self.wav(exam)
            self.assertTrue(os.path.exists(wav), os.listdir(self.work))
            self.assertEqual(run("soxi", "-r", wav).stdout.strip(), "11025")
            self.assertEqual(run("soxi", "-c", wav).stdout.strip(), "1")
            self.assertAlmostEqual(seconds(wav), self.stored_seconds(exam), delta=0.05)
        self.assertFalse(os.path.exists(self.wav("1003")))
        self.assertEqual(glob.glob(os.path.join(self.work, "*.mp3")), [])

        shot = os.environ.get("TERVIO_RECORDER_SCREENSHOT")
        if shot:
            settled_screenshot(shot, f"{w}x{h}+{x}+{y}")

        # The same command again only brings the window forward: nothing downloaded, same window. The agent runs
        # one command at a time: once it took the third, nothing more can come of the second.
        downloads = len(self.requests("/tools/dlfile.php"))
        props = len(self.requests("/tools/props.php"))
        self.dictate("501")
        self.dictate("501")
        self.assertEqual(len(self.requests("/tools/props.php")), props + 2)
        self.assertEqual(len(self.requests("/tools/dlfile.php")), downloads)
        self.assertEqual(windows_named("María José Muñoz Pérez"), [window])
        self.assertEqual(len(self.loaded_lines()), 1)

        # Another patient replaces it: the old window and its files go, the new studies come.
        self.dictate("503")
        self.assertEqual(self.wait_loaded(2), "Grabadora: 2 estudios cargados, dictados guardados 1|0")
        self.assertTrue(wait_for(lambda: not windows_named("María José Muñoz Pérez"), 10))
        self.assertTrue(wait_for(lambda: windows_named("Ana Ruiz"), 10))
        [other] = windows_named("Ana Ruiz")
        self.assertEqual(geometry(other)[2:], (536, 161))
        self.assertFalse(os.path.exists(self.wav("1001")))
        self.assertFalse(os.path.exists(self.wav("1002")))
        self.assertAlmostEqual(seconds(self.wav("1005")), self.stored_seconds("1005"), delta=0.05)

        # The program ends: the open recorder closes and its dictation is removed.
        self.assertEqual(self.agent.stop(), 0)
        self.assertEqual([n for n in os.listdir(self.work) if n.endswith(".wav")], [])
        self.assertEqual([b for b in self.agent.boxes()], [])
        self.assertEqual(privacy_problems(self.agent), [])


if __name__ == "__main__":
    AGENT = agent_program(__doc__, tools=('chromium', 'xdotool'))
    unittest.main(verbosity=2)
