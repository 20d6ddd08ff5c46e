#!/usr/bin/env python3
"""A real browser reaches the real agent: headless Chromium loads the development server's agent probe page,
which includes http://127.0.0.1:7140/init?callback=tervioProbe as a script; the page shows that the callback
ran. Without the agent the same page says so. Usage: agent_browser_test.py <path of tervio-desktop>"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from agent_harness import AGENT_PORT, Agent, DevServer, port_answers, wait_for_free_port  # noqa: E402

AGENT = None
CHROMIUM = shutil.which("chromium")


def page_state(url):
    """The probe marker's state after Chromium loaded the page."""
    profile = tempfile.mkdtemp(prefix="chromium-agent-")
    proc = subprocess.Popen([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update", "--disable-sync",
                             "--disable-dev-shm-usage", f"--user-data-dir={profile}", "--dump-dom", url],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                            start_new_session=True, text=True)
    try:
        dom, _ = proc.communicate(timeout=90)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        shutil.rmtree(profile, ignore_errors=True)
    found = re.search(r'id="marker"[^>]*data-estado="([^"]+)"', dom) or re.search(
        r'data-estado="([^"]+)"[^>]*id="marker"', dom)
    return found.group(1) if found else dom


class AgentInBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dev = DevServer()

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def test_the_page_script_include_runs_the_callback(self):
        agent = Agent(AGENT)
        try:
            self.assertEqual(page_state(self.dev.base + "agent-probe.html"), "respondio")
        finally:
            self.assertEqual(agent.stop(), 0)
            shutil.rmtree(agent.home, ignore_errors=True)

    def test_without_the_agent_the_page_says_so(self):
        self.assertFalse(port_answers(AGENT_PORT))
        self.assertEqual(page_state(self.dev.base + "agent-probe.html"), "no-responde")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    AGENT = os.path.abspath(sys.argv.pop(1))
    if not CHROMIUM:
        print("chromium is not installed: skipped")
        sys.exit(77)
    if not wait_for_free_port():
        print(f"port {AGENT_PORT} is taken (another agent running?)", file=sys.stderr)
        sys.exit(1)
    unittest.main(verbosity=2)
