#!/usr/bin/env python3
"""The dictation player stays above its editor, as the user meets it: the real agent under Xvfb + openbox with its
office and the sound server, a report opened with a dictation of one tone per second (so what is heard tells the
position). Several times in a row: a click in the document, then play, forward, rewind and pause clicked on the
player; each is heard from the mic (the null sink's monitor), and after each click the player is above the editor
in the window manager's stacking order.

Usage: player_stacking_test.py <path of tervio-desktop>"""

import datetime
import http.client
import math
import os
import struct
import subprocess
import sys
import threading
import time
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)
from agent_harness import command, get, wait_for  # noqa: E402
from desktop_kit import agent_program, desktop_agent, dev_server_and_folder, geometry, run, windows_titled  # noqa: E402
from devserver_test import multipart  # noqa: E402

AGENT = None
CAPTION_1001 = "María José Muñoz Pérez - 2024-05-17. RX TÓRAX PA Y LATERAL(CR) "
RATE = 11025
STEPS = 30  # one tone per second


def step_hz(step):
    return 400 + 60 * step


def stepped_dictation(folder):
    """An MP3 in the recorder's upload format whose second k holds the tone step_hz(k)."""
    wav = os.path.join(folder, "steps.wav")
    with wave.open(wav, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(9000 * math.sin(2 * math.pi * step_hz(i // RATE) * i / RATE)))
                               for i in range(RATE * STEPS)))
    mp3 = os.path.join(folder, "steps.mp3")
    subprocess.run(["lame", "--quiet", "-m", "m", "-b", "32", wav, mp3], check=True)
    with open(mp3, "rb") as f:
        return f.read()


def power_at(samples, hz):
    coeff = 2 * math.cos(2 * math.pi * hz / RATE)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coeff * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coeff * s1 * s2


class Listener:
    """What the mic (the null sink's monitor) hears, kept with the time each piece arrived."""

    def __init__(self):
        self.proc = subprocess.Popen(["parec", "-d", "mic", "--raw", "--format=s16le", f"--rate={RATE}",
                                      "--channels=1", "--latency-msec=20"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.pieces = []  # (arrival time, samples)
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            data = self.proc.stdout.read(441 * 2)
            if not data:
                return
            samples = struct.unpack(f"<{len(data) // 2}h", data[:len(data) // 2 * 2])
            with self.lock:
                self.pieces.append((time.monotonic(), samples))

    def after(self, since, ms):
        """`ms` of sound that arrived after `since`, once there is that much (empty if it never comes)."""
        def collected():
            with self.lock:
                got = [s for t, piece in self.pieces if t > since for s in piece]
            return got if len(got) >= RATE * ms // 1000 else None
        return wait_for(collected, 5, 0.02) or []

    def heard(self, since, ms=300):
        """None for silence, else the step whose tone the stretch holds."""
        samples = self.after(since, ms)
        if not samples or math.sqrt(sum(s * s for s in samples) / len(samples)) < 300:
            return None
        return max(range(STEPS), key=lambda k: power_at(samples, step_hz(k)))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def stacking():
    """Client windows bottom to top, as the window manager keeps them."""
    out = run("xprop", "-root", "_NET_CLIENT_LIST_STACKING").stdout
    return [int(w, 16) for w in out.split("#", 1)[1].replace(",", " ").split()] if "#" in out else []


class PlayerAboveItsEditor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        dev_server_and_folder(cls, "player-stacking-")
        # Exam 1001 (a stored report) gets the stepped dictation.
        day = datetime.date.today().strftime("%Y.%m.%d")
        name = f"D_EXAMENES.1001.{day}.0.SND.mp3"
        body, headers = multipart(name, stepped_dictation(cls.temp),
                                  [("tabla", "D_EXAMENES"), ("tipo", "SND"), ("sid", "sid-demo"), ("idx", "1001"),
                                   ("FILENAME", name), ("onsave", "camb_dictado")])
        conn = http.client.HTTPConnection("127.0.0.1", cls.dev.port, timeout=30)
        conn.request("POST", "/tools/ulfile.php", body, headers)
        assert conn.getresponse().read() == b"OK"
        conn.close()
        cls.listener = Listener()
        cls.addClassCleanup(cls.listener.stop)
        cls.agent = desktop_agent(cls, AGENT)

    def assert_player_above(self, what):
        def above():
            order = stacking()
            return self.player in order and self.editor in order and \
                order.index(self.player) > order.index(self.editor)
        self.assertTrue(wait_for(above, 3), f"after {what} the editor covers the player: {stacking()}")

    # Clicks go by window-relative places: under a frame moved by the window manager, xdotool's window
    # position is not the client's.
    def click_document(self):
        _, _, w, h = geometry(self.editor)
        run("xdotool", "mousemove", "--window", str(self.editor), str(w // 2), str(h // 2), "click", "1")
        self.assert_player_above("a click in the document")

    def click_player(self, left, what):
        """Clicks the button whose left edge is at `left` (rewind 32, play 64, forward 96); returns the click's time."""
        run("xdotool", "mousemove", "--window", str(self.player), str(left + 16), str(32 + 13), "click", "1")
        clicked = time.monotonic()
        self.assert_player_above(what)
        return clicked

    def heard_after(self, clicked, condition, what):
        """The first step heard after the click that meets the condition; fails when none comes within 3 s."""
        since = clicked + 0.15  # the sound already queued before the click
        deadline = clicked + 3
        while time.monotonic() < deadline:
            step = self.listener.heard(since)
            if condition(step):
                return step
            since = time.monotonic()
        self.fail(f"{what}: not heard (last: {step})")

    def test_play_pause_rewind_and_forward_after_clicks_in_the_document(self):
        self.assertEqual(get(command("/editor", self.dev.base, id_="1001"))[0], 200)
        self.assertTrue(wait_for(lambda: windows_titled(CAPTION_1001) and windows_titled("Dictado"), 120),
                        f"{self.agent.log_lines()}\n{self.agent.output_text()}")
        [self.editor] = windows_titled(CAPTION_1001)
        [self.player] = windows_titled("Dictado")
        self.assert_player_above("the report opened")

        for _ in range(3):
            self.click_document()
            self.assertIsNone(self.listener.heard(time.monotonic()), "sound before play")
            self.heard_after(self.click_player(64, "play"), lambda s: s is not None, "play")

            self.click_document()
            now = self.listener.heard(time.monotonic())
            self.heard_after(self.click_player(96, "forward"), lambda s: s is not None and s >= now + 2,
                             f"forward by two seconds from {now}")

            self.click_document()
            now = self.listener.heard(time.monotonic())
            self.heard_after(self.click_player(32, "rewind"), lambda s: s is not None and s <= now - 1,
                             f"rewind by two seconds from {now}")

            self.click_document()
            self.heard_after(self.click_player(64, "pause"), lambda s: s is None, "pause")
        self.assertEqual(self.agent.boxes(), [])


if __name__ == "__main__":
    AGENT = agent_program(__doc__, tools=("xdotool", "xprop", "parec", "lame"))
    unittest.main(verbosity=2)
