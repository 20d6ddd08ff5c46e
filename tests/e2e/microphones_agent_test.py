#!/usr/bin/env python3
"""Dictation microphones against the real agent, its recorder on the sound server of the test environment and
the development server: a SpeechMike and a PowerMic stand in as FIFOs read by the agent's own hidraw reader
(TERVIO_TEST_HID; this kernel has no uhid to make real virtual devices). Record starts and stops a take, play
and stop play and pause the dictation, rewind held steps again and again until released, end of letter saves
with the recorder's question, a microphone pulled out during a take stops it and keeps it; the SpeechMike is
put in HID mode from keyboard mode and both LEDs follow the recorder (the output reports as written).

Usage: microphones_agent_test.py <path of tervio-desktop>"""

import errno
import fcntl
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)
from agent_harness import Agent, DevServer, cannot_run, command, get, wait_for, wait_for_free_port  # noqa: E402
from desktop_kit import agent_program, noise_into_the_mic, take_seconds, wait_for_take, windows_named  # noqa: E402
from hotkeys_agent_test import OtherProgram, playing  # noqa: E402

AGENT = None
PATIENT_NAME = "Ana Ruiz"  # patient 503: studies 1005 (with a stored dictation) and 1006 (without)
SHIPPED = os.path.join(HERE, "..", "..", "packaging", "microfonos.ini")

# SpeechMike reports: command 80, the button bits in bytes 7 and 8.
RECORD, STOP, PLAY, REWIND, EOL = 0x0100, 0x0200, 0x0400, 0x1000, 0x2000
SPEECHMIKE_LED = {"off": "00 02 00 00 00 00 00 00 00 00", "ready": "00 02 00 00 00 00 00 04 00 00",
                  "recording": "00 02 00 00 00 00 00 0c 00 00"}
POWERMIC_LED = {"off": "00 00", "ready": "00 02", "recording": "00 01"}


def speechmike(bits):
    return bytes([0x80, 0, 0, 0, 0, 0, 0, bits & 0xFF, bits >> 8])


class StandIn:
    """A made-up HID device: its reports go into a FIFO the agent reads, its output reports come out in a file."""

    def __init__(self, folder, name, ids, collection):
        self.fifo = os.path.join(folder, name)
        self.out = self.fifo + ".out"
        os.mkfifo(self.fifo, 0o600)
        self.spec = f"{self.fifo}|{self.out}|{ids}|{collection}"
        self.fd = -1

    def plug(self):
        """Once the agent reads the FIFO: one write is one report (packet mode)."""
        def opened():
            try:
                self.fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
                return True
            except OSError as e:
                if e.errno != errno.ENXIO:
                    raise
                return False
        assert wait_for(opened, 20), f"the agent does not read {self.fifo}"
        fcntl.fcntl(self.fd, fcntl.F_SETFL, os.O_DIRECT)

    def send(self, report):
        assert os.write(self.fd, report) == len(report)

    def press(self, bits):
        self.send(speechmike(bits))
        self.send(speechmike(0))

    def pull_out(self):
        os.close(self.fd)
        self.fd = -1

    def written(self):
        try:
            with open(self.out) as f:
                return [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            return []


class MicrophonesAgainstTheAgent(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dev = DevServer()
        cls.addClassCleanup(cls.dev.stop)
        cls.work = tempfile.mkdtemp(prefix="mics-e2e-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        noise_into_the_mic(cls, cls.work, 60)
        cls.other = OtherProgram()
        cls.addClassCleanup(cls.other.close)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="home-", dir=self.work)
        with open(SHIPPED) as f:  # the shipped profiles, with every report and action logged
            shipped = f.read()
        with open(os.path.join(self.home, "microfonos.ini"), "w") as f:
            f.write(shipped.replace("depurar=0", "depurar=1"))
        self.mike = StandIn(self.home, "speechmike", "0911:0C1C", "FFA00001")
        self.powermic = StandIn(self.home, "powermic", "0554:1001", "00010000")
        self.assertTrue(wait_for_free_port())
        self.agent = Agent(AGENT, home=self.home, answers="yes", allowed=[self.dev.base],
                           env={"XDG_RUNTIME_DIR": self.home, "QT_QPA_PLATFORM": "xcb",
                                "TERVIO_TEST_HID": f"{self.mike.spec};{self.powermic.spec}"})
        self.addCleanup(self.agent.stop)
        self.mike.plug()
        self.powermic.plug()

    def take_files(self):
        state = self.agent.state_dir()
        return [n for n in os.listdir(state) if n.startswith("tmp") and n.endswith(".wav")] \
            if os.path.isdir(state) else []

    def take_path(self):
        """The take being recorded."""
        return os.path.join(self.agent.state_dir(), (self.take_files() or ["none"])[0])

    def mic_lines(self, text):
        return [line for line in self.agent.log_lines() if line.startswith("Micrófono") and text in line]

    def open_recorder(self):
        get(command("/recorder", self.dev.base, id_="1005"))
        self.assertTrue(wait_for(lambda: windows_named(PATIENT_NAME), 30), self.agent.log_lines())
        self.assertTrue(wait_for(lambda: any(l.startswith("Grabadora: ") for l in self.agent.log_lines()), 30))

    def led_shows(self, state):
        return self.mike.written()[-1:] == [SPEECHMIKE_LED[state]] and \
            self.powermic.written()[-1:] == [POWERMIC_LED[state]]

    def uploads(self):
        status, body = self.dev.request("GET", "/__inspect/uploads")
        self.assertEqual(status, 200)
        return json.loads(body)

    def test_1_a_dictation_from_the_microphone(self):
        # Found: asked for its mode, put in HID mode from keyboard mode; the LEDs off (no recorder).
        self.assertTrue(wait_for(lambda: self.led_shows("off"), 10), (self.mike.written(), self.powermic.written()))
        self.assertEqual(self.mike.written()[0], "00 8d 00 00 00 00 00 00 00 00")
        self.mike.send(bytes.fromhex("8d0000000000000001"))
        self.assertTrue(wait_for(lambda: "00 0d 00 00 00 00 00 00 00 00" in self.mike.written(), 10))

        self.open_recorder()
        self.other.to_front()
        self.assertTrue(wait_for(lambda: self.led_shows("ready"), 10), (self.mike.written(), self.powermic.written()))

        # Record: a take starts (red LED), and stops at the next press.
        self.mike.press(RECORD)
        self.assertTrue(wait_for(self.take_files, 10), self.agent.log_lines())
        self.assertTrue(wait_for(lambda: self.led_shows("recording"), 10))
        self.assertTrue(wait_for_take(self.take_path(), 0.5), f"the take holds {take_seconds(self.take_path())} s")
        self.mike.press(RECORD)
        self.assertTrue(wait_for(lambda: not self.take_files(), 20), self.agent.log_lines())
        self.assertTrue(wait_for(lambda: self.led_shows("ready"), 10))

        # Play plays; the slider moved to stop pauses; the PowerMic's play/stop plays and pauses too.
        self.mike.send(speechmike(PLAY))
        self.assertTrue(wait_for(playing, 10))
        self.mike.send(speechmike(PLAY))  # the slider still at play: nothing again
        self.mike.send(speechmike(STOP))
        self.assertTrue(wait_for(lambda: not playing(), 10))
        self.powermic.send(bytes([0, 0x40, 0]))
        self.assertTrue(wait_for(playing, 10))
        self.powermic.send(bytes([0, 0, 0]))
        self.powermic.send(bytes([0, 0x40, 0]))
        self.assertTrue(wait_for(lambda: not playing(), 10))

        # Rewind held: steps again and again; released, they stop.
        self.mike.send(speechmike(REWIND))
        self.assertTrue(wait_for(lambda: len(self.mic_lines("retroceder (repetición)")) >= 3, 10),
                        self.agent.log_lines())
        self.mike.send(speechmike(0))
        self.assertTrue(wait_for(lambda: self.mic_lines("retroceder soltado"), 10))
        steps = len(self.mic_lines("retroceder (repetición)"))
        # Nothing to wait for: the point is that no step comes within 0.8 s, three times the steps' interval.
        time.sleep(0.8)
        self.assertEqual(len(self.mic_lines("retroceder (repetición)")), steps)

        # End of letter: the recorder's save, with its question for the study left without dictation.
        before = len(self.uploads())
        self.mike.press(EOL)
        self.assertTrue(wait_for(lambda: len(self.uploads()) > before, 30), self.agent.boxes())
        self.assertTrue(wait_for(lambda: not windows_named(PATIENT_NAME), 10))
        boxes = self.agent.boxes()
        self.assertEqual(len(boxes), 1, boxes)
        self.assertTrue(boxes[0].startswith("question|Atención|Los siguientes estudios no tienen dictado"), boxes)
        self.assertTrue(wait_for(lambda: self.led_shows("off"), 10))

    def test_2_pulled_out_during_a_take(self):
        self.open_recorder()
        self.other.to_front()
        self.mike.press(RECORD)
        self.assertTrue(wait_for(self.take_files, 10), self.agent.log_lines())
        self.assertTrue(wait_for_take(self.take_path(), 0.5), f"the take holds {take_seconds(self.take_path())} s")
        self.mike.pull_out()
        # The take ends as with the record button: spliced into the dictation, which stays unsent.
        self.assertTrue(wait_for(lambda: not self.take_files(), 20), self.agent.log_lines())
        self.assertIn("Grabadora: micrófono desconectado durante una toma; la toma se detiene", self.agent.log_lines())
        self.assertTrue(windows_named(PATIENT_NAME))
        # The other microphone goes on working.
        self.powermic.send(bytes([0, 0x04, 0]))
        self.assertTrue(wait_for(self.take_files, 10), self.agent.log_lines())
        self.powermic.send(bytes([0, 0, 0]))
        self.powermic.send(bytes([0, 0x04, 0]))
        self.assertTrue(wait_for(lambda: not self.take_files(), 20), self.agent.log_lines())
        self.assertEqual(self.agent.boxes(), [])


if __name__ == "__main__":
    AGENT = agent_program(__doc__, tools=("xdotool", "xmessage", "pactl", "paplay", "sox"))
    if not os.environ.get("PULSE_SERVER"):
        cannot_run("needs the sound server of scripts/with-testenv")
    unittest.main(verbosity=2)
