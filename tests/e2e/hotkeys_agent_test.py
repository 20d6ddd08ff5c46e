#!/usr/bin/env python3
"""The global hotkeys against the real agent (Xvfb + openbox, keys pressed with xdotool): the recorder keys
drive the recorder of the development server's patient while another program is in front (a take started and
stopped, playback started and paused as the sound server sees it, the save sent); Ctrl+Alt+6 and the recorder
keys without a recorder do nothing; a combination another program holds is named once in the log while the
others work; `--action` hands an action to the running instance; once the program ends, another program can
grab all nine combinations.

Usage: hotkeys_agent_test.py <path of tervio-desktop> <path of X11HotkeysTest>"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)
from agent_harness import cannot_run, command, get, wait_for, wait_for_free_port  # noqa: E402
from desktop_kit import (agent_program, desktop_agent, dev_server_and_folder, noise_into_the_mic, run,  # noqa: E402
                         take_seconds, wait_for_take, windows_named)

AGENT = None
HELPER = None
PATIENT_NAME = "Ana Ruiz"  # patient 503: studies 1005 (with a stored dictation) and 1006


def press(keys):
    assert run("xdotool", "key", keys).returncode == 0


def dictation_streams():
    """The agent's playback streams as the sound server lists them: a list of "corked" flags."""
    out = run("pactl", "-f", "json", "list", "sink-inputs").stdout
    try:
        inputs = json.loads(out or "[]")
    except ValueError:
        return []
    return [i.get("corked", False) for i in inputs
            if i.get("properties", {}).get("media.name") == "Dictado"
            and i.get("properties", {}).get("application.name") == "Tervio Desktop"]


def playing():
    return any(not corked for corked in dictation_streams())


class OtherProgram:
    """A window of another program, brought to the front."""

    def __init__(self):
        self.proc = subprocess.Popen(["xmessage", "-name", "otro", "-title", "Otro programa", "otro programa"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert wait_for(lambda: windows_named("Otro programa"), 10), "xmessage did not show"
        self.window = windows_named("Otro programa")[0]

    def to_front(self):
        run("xdotool", "windowactivate", "--sync", str(self.window))
        active = lambda: run("xdotool", "getactivewindow").stdout.strip() == str(self.window)  # noqa: E731
        assert wait_for(active, 5), "the other program could not be brought to the front"

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class HotkeysAgainstTheAgent(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        dev_server_and_folder(cls, "hotkeys-e2e-tmp-")
        cls.refs = tempfile.mkdtemp(prefix="hotkeys-e2e-refs-")
        cls.addClassCleanup(shutil.rmtree, cls.refs, True)
        noise_into_the_mic(cls, cls.refs)
        cls.other = OtherProgram()
        cls.addClassCleanup(cls.other.close)

    def start_agent(self, answers=None):
        self.assertTrue(wait_for_free_port())
        return desktop_agent(self, AGENT, answers=answers)

    def take_files(self, agent):
        return [n for n in os.listdir(agent.state_dir()) if n.startswith("tmp") and n.endswith(".wav")] \
            if os.path.isdir(agent.state_dir()) else []

    def hotkey_lines(self, agent):
        return [line for line in agent.log_lines() if line.startswith("Teclas rápidas")]

    def open_recorder(self, agent):
        get(command("/recorder", self.dev.base, id_="1005"))
        self.assertTrue(wait_for(lambda: windows_named(PATIENT_NAME), 30), agent.log_lines())
        self.assertTrue(wait_for(lambda: any(l.startswith("Grabadora: ") for l in agent.log_lines()), 30))

    def uploads(self):
        status, body = self.dev.request("GET", "/__inspect/uploads")
        self.assertEqual(status, 200)
        return json.loads(body)

    def test_1_recorder_keys_from_another_window(self):
        agent = self.start_agent(answers="yes")  # saving with a study left without dictation
        self.assertEqual(self.hotkey_lines(agent), [])

        # No recorder: the recorder keys do nothing.
        self.other.to_front()
        press("ctrl+alt+4")
        press("ctrl+alt+1")
        # Nothing to wait for: without a recorder no key has anything to show. The point is that nothing comes
        # within a second, time enough for a wrong take to show.
        time.sleep(1.0)
        self.assertEqual(self.take_files(agent), [])
        self.assertFalse(playing())

        self.open_recorder(agent)
        self.other.to_front()

        # Ctrl+Alt+4 starts a take, pressed again it stops it (the take is spliced into the dictation).
        press("ctrl+alt+4")
        self.assertTrue(wait_for(lambda: self.take_files(agent), 10), agent.log_lines())
        take = os.path.join(agent.state_dir(), self.take_files(agent)[0])
        self.assertTrue(wait_for_take(take, 0.5), f"the take holds {take_seconds(take)} s")
        press("ctrl+alt+4")
        self.assertTrue(wait_for(lambda: not self.take_files(agent), 20), agent.log_lines())

        # Ctrl+Alt+6 is held and does nothing: Ctrl+Alt+1 after it, dealt with after it, plays (and had Ctrl+Alt+6
        # started playback, would pause it); no take started and the window stays. Ctrl+Alt+1 again pauses.
        press("ctrl+alt+6")
        press("ctrl+alt+1")
        self.assertTrue(wait_for(playing, 10), dictation_streams())
        self.assertEqual(self.take_files(agent), [])
        self.assertTrue(windows_named(PATIENT_NAME))
        press("ctrl+alt+1")
        self.assertTrue(wait_for(lambda: not playing(), 10), dictation_streams())

        # Ctrl+Alt+5 saves and sends: the window closes.
        before = len(self.uploads())
        press("ctrl+alt+5")
        self.assertTrue(wait_for(lambda: len(self.uploads()) > before, 30), agent.boxes())
        self.assertTrue(wait_for(lambda: not windows_named(PATIENT_NAME), 10))
        boxes = agent.boxes()
        self.assertEqual(len(boxes), 1, boxes)
        self.assertTrue(boxes[0].startswith("question|Atención|Los siguientes estudios no tienen dictado"), boxes)
        self.assertEqual(self.hotkey_lines(agent), [])

        # The program ends: every combination is free for other programs.
        self.assertEqual(agent.stop(), 0)
        self.assertEqual(run(HELPER, "--grabbable").stdout.strip(), "36")

    def test_2_a_combination_held_elsewhere_is_named_once(self):
        holder = subprocess.Popen([HELPER, "--hold-ctrl-alt-3"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline().strip(), "held")
        agent = self.start_agent()
        self.assertEqual(self.hotkey_lines(agent),
                         ["Teclas rápidas: teclas rápidas en uso por otro programa: Ctrl+Alt+3"])
        self.open_recorder(agent)
        self.other.to_front()
        press("ctrl+alt+4")  # the others work
        self.assertTrue(wait_for(lambda: self.take_files(agent), 10))
        press("ctrl+alt+4")
        self.assertTrue(wait_for(lambda: not self.take_files(agent), 20))
        self.assertEqual(len(self.hotkey_lines(agent)), 1)

    def test_3_actions_handed_to_the_running_instance(self):
        agent = self.start_agent()
        env = agent.env  # the same login session and runtime folder
        # Nothing to hand over to before the recorder exists, but the instance takes the action.
        self.assertEqual(subprocess.run([AGENT, "--action", "record"], env=env).returncode, 0)
        self.assertEqual(subprocess.run([AGENT, "--action", "dance"], env=env, capture_output=True).returncode, 2)
        self.open_recorder(agent)
        self.other.to_front()
        self.assertEqual(subprocess.run([AGENT, "--action", "record"], env=env).returncode, 0)
        self.assertTrue(wait_for(lambda: self.take_files(agent), 10))
        # A key's name, as GNOME's shortcuts written by --atajos-gnome hand it over: Ctrl+Alt+4 ends the take.
        self.assertEqual(subprocess.run([AGENT, "--action", "GrabRec"], env=env).returncode, 0)
        self.assertTrue(wait_for(lambda: not self.take_files(agent), 20))
        self.assertEqual(agent.stop(), 0)
        # No instance: said so.
        done = subprocess.run([AGENT, "--action", "play"], env=env, capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("no está en marcha", done.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    AGENT = agent_program(__doc__, tools=("xdotool", "xmessage", "pactl", "paplay", "sox"))
    HELPER = os.path.abspath(sys.argv.pop(1))
    if not os.environ.get("PULSE_SERVER"):
        cannot_run("needs the sound server of scripts/with-testenv")
    unittest.main(verbosity=2)
