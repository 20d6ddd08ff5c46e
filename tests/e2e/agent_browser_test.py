#!/usr/bin/env python3
"""A real browser reaches the real agent: headless Chromium loads the development server's agent probe page,
which includes http://127.0.0.1:7140/init?callback=tervioProbe as a script; the page shows that the callback
ran. Without the agent the same page says so. Pages of a second origin cannot drive the agent toward the
allowed server, nor raise one question after another by inventing servers.
Usage: agent_browser_test.py <path of tervio-desktop>"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from agent_harness import (AGENT_PORT, Agent, DevServer, command, get, port_answers, wait_for,  # noqa: E402
                           wait_for_free_port)
from desktop_kit import CHROMIUM, agent_program, desktop_browser  # noqa: E402

AGENT = None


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


INCLUDE = """(srcs, noReferrer) => Promise.all(srcs.map(src => new Promise(done => {
  const s = document.createElement('script');
  if (noReferrer) s.referrerPolicy = 'no-referrer';
  s.onload = s.onerror = () => done(true);
  s.src = src;
  document.head.appendChild(s);
}))).then(() => true)"""


class PagesOfOtherOriginsTest(unittest.TestCase):
    """The approved server's page and a page of a second origin (another development server) in Chromium."""

    @classmethod
    def setUpClass(cls):
        cls.dev = DevServer()
        cls.addClassCleanup(cls.dev.stop)
        cls.other = DevServer()
        cls.addClassCleanup(cls.other.stop)
        desktop_browser(cls)

    def start_agent(self):
        self.assertTrue(wait_for_free_port())
        agent = Agent(AGENT, allowed=[self.dev.base], answers="no,no,no")
        self.addCleanup(shutil.rmtree, agent.home, True)
        self.addCleanup(agent.stop)
        self.dev.clear()
        return agent

    def include_from(self, page, targets, no_referrer=False):
        self.browser.go(page + "agent-probe.html")
        self.browser.wait_for("document.getElementById('marker').dataset.estado === 'respondio'", "the probe")
        urls = [f"http://127.0.0.1:{AGENT_PORT}{t}" for t in targets]
        self.assertTrue(self.browser.js(f"({INCLUDE})({urls!r}, {'true' if no_referrer else 'false'})"))

    def opened(self, agent, exam):
        return agent.log_lines().count(f"OpenEditor id={exam} server={self.dev.base}")

    def settle(self, agent):
        """Once a later command of the approved server ran, every earlier one has been dealt with."""
        before = self.opened(agent, "1005")
        # Sent once the agent has taken every earlier command: it would replace one still waiting.
        self.assertTrue(wait_for(lambda: dict(get("/init")[1]).get("X-Command-Waiting") == "0"), agent.log())
        get(command("/editor", self.dev.base, id_="1005"))
        self.assertTrue(wait_for(lambda: self.opened(agent, "1005") > before, 30), agent.log())

    def test_a_second_origin_gets_nothing_run_and_no_question_and_the_approved_page_works(self):
        agent = self.start_agent()
        self.include_from(self.other.base, [command("/editor", self.dev.base, id_="1001", callback="x")])
        self.settle(agent)
        self.assertEqual(agent.boxes(), [])
        self.assertEqual(self.opened(agent, "1001"), 0)
        self.assertEqual([r["query"].split("&")[1] for r in self.dev.props_requests()], ["id=1005"])
        self.assertIn(f"Comando descartado: la página de {self.other.base.rstrip('/')} no puede usar el servidor "
                      f"{self.dev.base}", agent.log_lines())

        self.include_from(self.dev.base, [command("/editor", self.dev.base, id_="1002", callback="x")])
        self.assertTrue(wait_for(lambda: self.opened(agent, "1002") == 1, 30), agent.log())
        self.assertEqual(agent.boxes(), [])

    def test_a_page_inventing_fifty_servers_raises_at_most_one_question(self):
        for hidden in (False, True):
            with self.subTest(no_referrer=hidden):
                agent = self.start_agent()
                try:
                    invented = [command("/editor", f"{self.other.base}inventado{i}/", id_="1001") for i in range(25)]
                    invented += [command("/recorder", f"http://127.0.0.{i + 2}:{self.other.port}/", id_="1001")
                                 for i in range(25)]
                    self.include_from(self.other.base, invented, no_referrer=hidden)
                    # A newer command replaces one the agent has not taken yet, so which of the fifty run
                    # depends on timing: one more of the page's own servers, sent once they were all
                    # answered, runs for sure, and every earlier one has been dealt with once it is dropped.
                    self.include_from(self.other.base, [command("/editor", f"{self.other.base}inventado-ultimo/")],
                                      no_referrer=hidden)
                    self.assertTrue(wait_for(lambda: any(line.startswith("Comando descartado") and
                                                         "inventado-ultimo" in line for line in agent.log_lines()),
                                             30), agent.log())
                    # One question (the first of the page's own servers that ran, answered "no"), never more.
                    self.assertEqual(len(agent.boxes()), 1, agent.boxes())
                    self.assertEqual(self.other.props_requests(), [])
                finally:
                    agent.stop()


if __name__ == "__main__":
    AGENT = agent_program(__doc__, tools=('chromium',), display=False)
    unittest.main(verbosity=2)
