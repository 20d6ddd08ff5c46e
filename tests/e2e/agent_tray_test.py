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

AGENT = None


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.split()


def geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                         text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


class TrayTest(unittest.TestCase):
    def test_the_tray_entry_closes_the_program(self):
        agent = Agent(AGENT)
        try:
            def tray_icon():
                for window in xdotool("search", "--onlyvisible", "--pid", str(agent.proc.pid), "--name",
                                      "^Tervio Desktop$"):
                    x, y, w, h = geometry(window)
                    if w <= 64 and h <= 64:
                        return window
                return None
            icon = wait_for(tray_icon, 15, 0.2)
            self.assertIsNotNone(icon, "no tray icon on the display")

            def choose(quarter):
                """Opens the menu and clicks the entry at that quarter of its height."""
                before = set(xdotool("search", "--onlyvisible", "--pid", str(agent.proc.pid), "--name", ".*"))
                xdotool("mousemove", "--window", icon, "5", "5", "click", "3")
                menu = wait_for(lambda: set(xdotool("search", "--onlyvisible", "--pid", str(agent.proc.pid),
                                                    "--name", ".*")) - before, 10, 0.1)
                self.assertTrue(menu, "the tray menu did not open")
                x, y, w, h = geometry(next(iter(menu)))
                self.assertLess(h, 90, "two entries: Pedal... and Cerrar")
                xdotool("mousemove", str(x + w // 2), str(y + h * quarter // 4), "click", "1")

            choose(1)  # "Pedal..."
            pedal = wait_for(lambda: xdotool("search", "--onlyvisible", "--name", "^Pedal( — Tervio Desktop)?$"), 10)
            self.assertTrue(pedal, "the pedal's window did not open")
            choose(3)  # "Cerrar"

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
