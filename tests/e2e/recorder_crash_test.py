#!/usr/bin/env python3
"""Dictated audio survives the agent being killed (SIGKILL) at random moments: during a take, during the splice
of a take (held by the program's test hook once the join is written: killed there, or a random moment after
it is let go) and during a send. After each kill the agent starts again and the patient's recorder opens: the
study's dictation must have grown by the take the test recorded from the `mic` source (noise played into the
null sink), never less than that take minus the device's start-up, never more (nothing counted twice),
whether the dictation came back as an unsent copy or had been sent already.

Rounds per kind: TERVIO_CRASH_ROUNDS, else 20 under `make soak` (TERVIO_SOAK=1) and 4 in `make test`.

Usage: recorder_crash_test.py <path of tervio-desktop>"""

import os
import random
import shutil
import signal
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)
from agent_harness import wait_for, wait_for_free_port  # noqa: E402
from desktop_kit import (RecorderWindow, agent_program, desktop_agent, desktop_browser,  # noqa: E402
                         dev_server_and_folder, noise_into_the_mic, seconds, show_worklist, take_seconds,
                         windows_named)

AGENT = None
ROUNDS = int(os.environ.get("TERVIO_CRASH_ROUNDS", "20" if os.environ.get("TERVIO_SOAK") == "1" else "4"))
# A take holds what was played while it ran, counted from the moment its file first held sound; what the recorder
# and the sound server still hold in their buffers at a kill may be missing, up to this much.
START_LATENCY = 0.8
EXAM = "1005"  # the first row: selected after the load, the cursor at the end of its dictation


class KilledAgent(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        dev_server_and_folder(cls, "recorder-crash-tmp-")
        cls.home = tempfile.mkdtemp(prefix="recorder-crash-home-")
        cls.addClassCleanup(shutil.rmtree, cls.home, True)
        cls.refs = tempfile.mkdtemp(prefix="recorder-crash-refs-")
        cls.addClassCleanup(shutil.rmtree, cls.refs, True)
        # A splice makes the started file and waits while the release file is missing (TERVIO_TEST_SPLICE_HOLD).
        cls.started = os.path.join(cls.refs, "splice-started")
        cls.release = os.path.join(cls.refs, "splice-release")
        open(cls.release, "w").close()
        noise_into_the_mic(cls, cls.refs, 3600)
        desktop_browser(cls)
        seed = int(os.environ.get("TERVIO_CRASH_SEED", str(int(time.time()))))
        print(f"kill moments from TERVIO_CRASH_SEED={seed}, {ROUNDS} rounds of each kind", file=sys.stderr)
        cls.random = random.Random(seed)

    def wav(self):
        work = os.path.join(self.temp, "tervio-desktop")  # the agent's private temporary folder
        return os.path.join(work, self.dev.base.replace(":", "_").replace("/", "_") + f".{EXAM}.wav")

    def open_recorder(self):
        """A fresh agent (recovered dictations kept unsent: "no") and the patient's recorder; a take goes to the
        end of the first study's dictation."""
        self.assertTrue(wait_for_free_port(), "an agent is still running")
        loads_before = self.loads() if hasattr(self, "last_agent") else 0
        agent = desktop_agent(self, AGENT, home=self.home, answers="no", env={"TERVIO_TEST_SPLICE_HOLD": self.refs})
        self.last_agent = agent
        show_worklist(self)
        self.browser.js("document.querySelector('tr[data-patient=\"503\"] button.dictar').click(); true")
        self.assertTrue(wait_for(lambda: windows_named("Ana Ruiz"), 30), agent.boxes())
        # The load's line is written once the list is there and what an earlier run left is taken back.
        self.assertTrue(wait_for(lambda: self.loads(agent) > loads_before, 30), agent.log_lines()[-5:])
        # Asked again: the window found first may have been the killed agent's, not yet gone from the display.
        windows = wait_for(lambda: windows_named("Ana Ruiz"), 30)
        self.assertTrue(windows, (agent.boxes(), agent.log_lines()[-5:]))
        return agent, RecorderWindow(windows[0])

    def loads(self, agent=None):
        """The recorder loads logged so far (the log lives in the program folder, across runs)."""
        agent = agent or self.last_agent
        return sum("Grabadora: 2 estudios cargados" in line for line in agent.log_lines())

    def length(self):
        return seconds(self.wav()) if os.path.exists(self.wav()) else 0.0

    def kill(self, agent):
        agent.proc.send_signal(signal.SIGKILL)
        agent.proc.wait()
        agent.stop()

    def round(self, kind):
        agent, window = self.open_recorder()
        before = self.length()
        take = os.path.join(agent.state_dir(), f"tmp{EXAM}.wav")
        clicked = time.time_ns()
        window.record()

        def recording():
            try:
                return os.stat(take).st_mtime_ns >= clicked and take_seconds(take) > 0
            except OSError:
                return False
        # The take began when its file first holds sound written after the click, less the sound it holds by then
        # (the device may start a second or more after the click on a busy machine, which is not what this test
        # is about).
        self.assertTrue(wait_for(recording, 20), agent.log_lines()[-5:])
        begun = time.monotonic() - take_seconds(take)
        # The sleeps below are the point: the take's length and the kill's moment are drawn at random.
        time.sleep(self.random.uniform(1.3, 2.8))  # a take of a random length
        if kind == "take":
            played = time.monotonic() - begun
            time.sleep(self.random.uniform(0.0, 0.2))  # killed a random moment later
            played_max = time.monotonic() - begun
            self.kill(agent)
        else:
            if kind == "splice":
                os.unlink(self.release)
                if os.path.exists(self.started):
                    os.unlink(self.started)
            window.record()  # the take ends
            played = played_max = time.monotonic() - begun
            if kind == "splice":
                # Held with the join written and the dictation not replaced yet; half the time killed there,
                # else let go a random moment before the kill.
                self.assertTrue(wait_for(lambda: os.path.exists(self.started), 10), "the splice never ran")
                if self.random.random() < 0.5:
                    open(self.release, "w").close()
            else:
                self.assertTrue(wait_for(lambda: self.length() > before, 20), agent.boxes())
                window.save()
            # A random moment of the splice once it is let go, or of the send 0.3 to 0.9 s after its click.
            time.sleep(self.random.uniform(0.0, 0.15) if kind == "splice" else self.random.uniform(0.3, 0.9))
            self.kill(agent)
        if not os.path.exists(self.release):
            open(self.release, "w").close()

        agent, _ = self.open_recorder()
        grown = self.length() - before
        self.assertGreaterEqual(grown, played - START_LATENCY, f"{kind}: audio lost ({agent.log_lines()[-5:]})")
        # Counted twice would add the whole take (a second at least); the margin is the stop click's way to the
        # recorder on a busy machine.
        self.assertLessEqual(grown, played_max + 0.5, f"{kind}: audio counted twice")
        self.kill(agent)

    def test_audio_survives_kills_at_random_moments(self):
        for kind in ("take", "splice", "send"):
            for _ in range(ROUNDS):
                self.round(kind)


if __name__ == "__main__":
    AGENT = agent_program(__doc__, tools=('chromium', 'xdotool', 'paplay'))
    unittest.main(verbosity=2)
