#!/usr/bin/env python3
"""The agent's tray icon on a real X display with a tray host (scripts/with-testenv): the icon is there, its
right-button menu has two entries: "Pedal..." opens the pedal's window, and "Cerrar" closes the program, which
ends with 0 and frees its port. Usage: agent_tray_test.py <path of tervio-desktop>"""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from agent_harness import AGENT_PORT, Agent, cannot_run, port_answers, wait_for, wait_for_free_port  # noqa: E402
from desktop_kit import choose_tray_entry, tray_icon  # noqa: E402

AGENT = None


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.split()


class TrayTest(unittest.TestCase):
    def test_the_tray_entry_closes_the_program(self):
        agent = Agent(AGENT)
        try:
            self.assertIsNotNone(wait_for(lambda: tray_icon(agent.proc.pid), 15, 0.2), "no tray icon on the display")
            self.assertTrue(choose_tray_entry(agent.proc.pid, 1), "the tray menu did not open or stayed open")  # "Pedal..."
            pedal = wait_for(lambda: xdotool("search", "--onlyvisible", "--name", "^Pedal( — Tervio Desktop)?$"), 10)
            self.assertTrue(pedal, "the pedal's window did not open")
            self.assertTrue(choose_tray_entry(agent.proc.pid, 3), "the tray menu did not open or stayed open")  # "Cerrar"

            agent.proc.wait(timeout=20)
            self.assertEqual(agent.proc.returncode, 0, agent.output_text())
            self.assertFalse(port_answers(AGENT_PORT))
            self.assertEqual(agent.boxes(), [])
        finally:
            agent.stop()
            shutil.rmtree(agent.home, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    AGENT = os.path.abspath(sys.argv.pop(1))
    if not os.environ.get("DISPLAY") or not shutil.which("xdotool") or not os.environ.get("TERVIO_TESTENV"):
        cannot_run("needs the headless desktop of scripts/with-testenv")
    if not wait_for_free_port():
        print(f"port {AGENT_PORT} is taken (another agent running?)", file=sys.stderr)
        sys.exit(1)
    unittest.main(verbosity=2)
