#!/usr/bin/env python3
"""Login session events against the real agent process: a logind stand-in (build/fake-login1) on the private
system bus of the test environment plays the session manager. Locking writes the log line and changes nothing
else; the session leaving the seat frees port 7140 and its return takes the port again (an error box, and no
log line, when another program holds it meanwhile).

usage: session_events_test.py <tervio-desktop> <fake-login1>"""

import os
import pwd
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agent_harness import AGENT_PORT, Agent, cannot_run, cannot_run_case, get, port_answers, wait_for  # noqa: E402

SESSION_ID = "tervio-test"  # the agent harness's XDG_SESSION_ID
SESSION_PATH = "/org/freedesktop/login1/session/tervio_2dtest"
USER = pwd.getpwuid(os.getuid()).pw_name
BINARY = FAKE = None


class FakeLogin1:
    def __init__(self):
        self.proc = subprocess.Popen([FAKE, "--session-id", SESSION_ID], stdout=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().strip()
        if line != "ready":
            self.stop()
            raise RuntimeError(f"fake-login1 did not start ({line!r})")

    def call(self, interface, method, *args):
        subprocess.run(["dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.login1", SESSION_PATH,
                        f"{interface}.{method}", *args], check=True, capture_output=True, timeout=10)

    def session(self, method, *args):
        self.call("org.freedesktop.login1.Session", method, *args)

    def set_active(self, active):
        self.call("org.tervio.test.FakeLogin1", "SetActive", f"boolean:{'true' if active else 'false'}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def listener():
    """A socket that can take port 7140 like any server would (closed connections of the agent may linger in
    TIME_WAIT; only a listening socket keeps others out)."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    return s


def port_free():
    """True when 127.0.0.1:7140 can be bound right now."""
    with listener() as s:
        try:
            s.bind(("127.0.0.1", AGENT_PORT))
            return True
        except OSError:
            return False


class SessionEventsTest(unittest.TestCase):
    def setUp(self):
        if not wait_for(lambda: not port_answers(AGENT_PORT), 30):
            cannot_run_case(self, f"another program listens on port {AGENT_PORT}")
        self.login1 = FakeLogin1()
        self.addCleanup(self.login1.stop)
        self.agent = Agent(BINARY)
        self.addCleanup(self.agent.stop)

    def wait_log_line(self, text, timeout=10):
        return wait_for(lambda: text in self.agent.log_lines(), timeout)

    def test_lock_writes_the_log_line_and_changes_nothing_else(self):
        self.login1.session("Lock")
        self.assertTrue(self.wait_log_line(f"WTS_SESSION_LOCK {USER}"), self.agent.log())
        self.assertEqual(get("/init")[0], 200)
        # The locker confirming the lock is the same event, not a second one: once the unlock that follows it on
        # the bus is in the log, the confirmation has been dealt with.
        self.login1.session("SetLockedHint", "boolean:true")
        self.login1.session("SetLockedHint", "boolean:false")
        self.assertTrue(self.wait_log_line(f"WTS_SESSION_UNLOCK {USER}"), self.agent.log())
        events = [line for line in self.agent.log_lines() if not line.startswith("Escritorio: ")]
        self.assertEqual(events, [f"WTS_SESSION_LOCK {USER}", f"WTS_SESSION_UNLOCK {USER}"])
        self.assertEqual(self.agent.boxes(), [])
        self.assertIsNone(self.agent.proc.poll())
        self.assertEqual(get("/init")[0], 200)

    def test_leaving_the_seat_frees_the_port_and_coming_back_takes_it_again(self):
        self.login1.set_active(False)
        self.assertTrue(wait_for(port_free), "port 7140 still taken")
        self.assertFalse(port_answers(AGENT_PORT))
        self.assertTrue(self.wait_log_line(f"WTS_CONSOLE_DISCONNECT {USER}"), self.agent.log())

        self.login1.set_active(True)
        self.assertTrue(wait_for(lambda: port_answers(AGENT_PORT)), "port 7140 not taken again")
        self.assertEqual(get("/init")[0], 200)
        self.assertTrue(self.wait_log_line(f"WTS_CONSOLE_CONNECT {USER}"), self.agent.log())
        self.assertEqual(self.agent.boxes(), [])

    def test_coming_back_while_another_program_holds_the_port(self):
        self.login1.set_active(False)
        self.assertTrue(wait_for(port_free))
        with listener() as other:
            other.bind(("127.0.0.1", AGENT_PORT))
            other.listen()
            self.login1.set_active(True)
            self.assertTrue(wait_for(lambda: self.agent.boxes(), 10), "no error box")
        boxes = self.agent.boxes()
        self.assertEqual(len(boxes), 1, boxes)
        self.assertTrue(boxes[0].startswith("error|"), boxes)
        self.assertIn(str(AGENT_PORT), boxes[0])
        self.assertNotIn(f"WTS_CONSOLE_CONNECT {USER}", self.agent.log_lines())
        self.assertIsNone(self.agent.proc.poll(), "the agent runs on without its server")

        # The next return to the seat takes the port again.
        self.login1.set_active(False)
        self.assertTrue(self.wait_log_line(f"WTS_CONSOLE_DISCONNECT {USER}"))
        self.login1.set_active(True)
        self.assertTrue(wait_for(lambda: port_answers(AGENT_PORT)))
        self.assertTrue(self.wait_log_line(f"WTS_CONSOLE_CONNECT {USER}"))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BINARY, FAKE = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    if not os.environ.get("DBUS_SYSTEM_BUS_ADDRESS"):
        cannot_run("needs the private system bus of scripts/with-testenv")
    unittest.main()
