#!/usr/bin/env python3
"""The real agent process (tervio-desktop) on 127.0.0.1:7140 against the development web server on loopback:
the JSONP reply, the hand-over of commands, the properties request and its reply rules, the Host and callback
checks, the allowed web servers, one instance per session, a taken port, request limits, a flood and slow
clients. Usage: agent_test.py <path of tervio-desktop> [unittest arguments]"""

import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agent_harness import (AGENT_PORT, AGENT_UA, UNDER_CI, Agent, DevServer, StubWebServer, command, get,  # noqa: E402
                           port_answers, privacy_problems, raw_request, rss_kb, wait_for, wait_for_free_port)

AGENT = None
JS_HEADERS = [("Access-Control-Allow-Origin", "*"), ("Pragma", "no-cache"),
              ("Cache-Control", "no-cache, no-store, must-revalidate"), ("Content-Type", "text/javascript"),
              ("X-Content-Type-Options", "nosniff")]


def setUpModule():
    if not wait_for_free_port():
        raise RuntimeError(f"port {AGENT_PORT} is already taken (another agent running?): the tests need it")


class WithServers(unittest.TestCase):
    """One development web server and one stub web server for the class; an agent per test."""

    @classmethod
    def setUpClass(cls):
        cls.dev = DevServer()
        cls.stub = StubWebServer()

    @classmethod
    def tearDownClass(cls):
        cls.stub.stop()
        cls.dev.stop()

    def setUp(self):
        self.dev.clear()
        self.dev.fault(props="none")
        self.stub.reply = None
        self.stub.delay = 0.0
        self.stub.requests.clear()
        self.agents = []

    def tearDown(self):
        for agent in self.agents:
            code = agent.stop()
            self.assertEqual(code, 0, agent.output_text())
            shutil.rmtree(agent.home, ignore_errors=True)

    def start_agent(self, **kw):
        kw.setdefault("allowed", (self.dev.base, self.stub.base))
        # The command server's tests: editor commands are logged, no office is started for them.
        kw.setdefault("env", {}).setdefault("TERVIO_OFFICE_PROGRAM", "")
        agent = Agent(AGENT, **kw)
        self.agents.append(agent)
        return agent

    def opened(self, agent, kind="OpenEditor"):
        return [line for line in agent.log_lines() if line.startswith(kind + " ")]

    def sentinel(self, agent, name):
        """A command that must run: once its window opened, everything sent before it has been dealt with. Sent
        once the agent has taken every earlier command: it would replace one still waiting."""
        self.assertTrue(wait_for(lambda: dict(get("/init")[1]).get("X-Command-Waiting") == "0"), agent.log())
        get(command("/editor", self.stub.base, id_=name, tabla="S"))
        self.assertTrue(wait_for(lambda: f"OpenEditor id={name} server=" in agent.log_lines()), agent.log())


class CommandServerTest(WithServers):
    def test_init_reply_with_and_without_callback(self):
        agent = self.start_agent()
        for target, body in [("/init?callback=cb1", b"var PRANOVDesktop=true;cb1();"),
                             ("/init", b"var PRANOVDesktop=true;"),
                             ("/init?callback=", b"var PRANOVDesktop=true;"),
                             ("/init?CALLBACK=app.agent.ready&x=1", b"var PRANOVDesktop=true;app.agent.ready();")]:
            status, headers, got = get(target)
            self.assertEqual(status, 200, target)
            self.assertEqual(got, body, target)
            for header in JS_HEADERS:
                self.assertIn(header, headers, target)
            self.assertIn(("Content-Length", str(len(body))), headers)
        self.sentinel(agent, "after-init")
        self.assertEqual(len(self.opened(agent)), 1)
        self.assertEqual(self.dev.props_requests(), [])

    def test_callback_that_is_not_a_plain_name_is_not_echoed(self):
        self.start_agent()
        for callback in ["alert(1)", "a;alert(document.cookie)//", "x</script><script>y", "a b", "1a", "a..b",
                         "a" * 65, "%E2%80%A8"]:
            status, _, body = get("/init?callback=" + callback.replace(" ", "+").replace(";", "%3B"))
            self.assertEqual((status, body), (200, b"var PRANOVDesktop=true;"), callback)
        self.assertEqual(get("/init?callback=" + "a" * 64)[2], b"var PRANOVDesktop=true;" + b"a" * 64 + b"();")

    def test_host_header_must_name_the_loopback_with_our_port(self):
        agent = self.start_agent()
        target = command("/editor", self.dev.base, id_="1001")
        for host in ["attacker.example:7140", "127.0.0.1", "localhost:80", "127.0.0.1.nip.io:7140", ""]:
            status, _, body = get(target, host=host)
            self.assertEqual(status, 403, host)
            self.assertNotIn(b"PRANOVDesktop", body)
        # Without any Host line at all (HTTP/1.0).
        reply = raw_request(f"GET {target} HTTP/1.0\r\n\r\n".encode())
        self.assertTrue(reply.startswith(b"HTTP/1.") and b" 403 " in reply.split(b"\r\n")[0], reply)
        self.sentinel(agent, "after-host")
        self.assertEqual(self.dev.props_requests(), [], "a refused request's command was taken")
        for host in ["localhost:7140", "LocalHost:7140", "[::1]:7140"]:
            self.assertEqual(get("/init?callback=ok", host=host)[2], b"var PRANOVDesktop=true;ok();", host)

    def test_other_paths_are_answered_and_ignored(self):
        agent = self.start_agent()
        for path in ["/Editor", "/EDITOR", "/editor/", "/recorder.php", "/", "/favicon.ico"]:
            status, _, body = get(command(path, self.dev.base, id_="1001"))
            self.assertEqual((status, body), (200, b"var PRANOVDesktop=true;cb();"), path)
        self.sentinel(agent, "after-paths")
        self.assertEqual(self.dev.props_requests(), [])
        self.assertEqual(len(self.opened(agent)), 1)
        self.assertEqual(agent.boxes(), [])

    def test_editor_and_recorder_commands_fetch_the_properties_and_open(self):
        agent = self.start_agent()
        status, headers, body = get(command("/editor", self.dev.base, id_="1001", tabla="D_EXAMENES", callback="c7"))
        self.assertEqual((status, body), (200, b"var PRANOVDesktop=true;c7();"))
        # The command waits to be taken: a newer one would replace it.
        self.assertIn(("X-Command-Waiting", "1"), headers)
        self.assertTrue(wait_for(lambda: self.opened(agent)), agent.log())
        # The log keeps the command, the exam and the server: no web session, no patient data.
        self.assertEqual(self.opened(agent), ["OpenEditor id=1001 server=" + self.dev.base])
        self.assertNotIn("sid-demo", agent.log(), "the web session must not be written to the log")

        get(command("/recorder", self.dev.base, id_="1002", tabla="T2"))
        self.assertTrue(wait_for(lambda: self.opened(agent, "OpenRecorder")), agent.log())
        self.assertEqual(self.opened(agent, "OpenRecorder"), ["OpenRecorder id=1002 server=" + self.dev.base])
        self.assertEqual(privacy_problems(agent), [])

        asked = self.dev.props_requests()
        self.assertEqual(len(asked), 2)
        for request, kind, id_ in zip(asked, ["editor", "recorder"], ["1001", "1002"]):
            self.assertRegex(request["query"], rf"^sid=sid-demo&id={id_}&sql=prop_{kind}&r=0\.\d+$")
            self.assertEqual(request["user_agent"], AGENT_UA)
        # The main client keeps the cookie the web server set on the first request.
        self.assertEqual(asked[0]["cookies"], {})
        self.assertNotEqual(asked[1]["cookies"], {})
        self.assertEqual(agent.boxes(), [])

    def test_two_commands_within_the_hand_over_only_the_second_runs(self):
        agent = self.start_agent()
        host = f"Host: 127.0.0.1:{AGENT_PORT}\r\n".encode()
        # Both requests in one write on one connection: they arrive well within 20 ms.
        first = command("/editor", self.dev.base, id_="1003", tabla="PRIMERO").encode()
        second = command("/editor", self.dev.base, id_="1004", tabla="SEGUNDO").encode()
        reply = raw_request(b"GET " + first + b" HTTP/1.1\r\n" + host + b"\r\nGET " + second + b" HTTP/1.1\r\n" + host +
                            b"\r\n", replies=2)
        self.assertEqual(reply.count(b"var PRANOVDesktop=true;cb();"), 2, reply)
        self.sentinel(agent, "after-pair")
        opened = self.opened(agent)
        self.assertEqual(len(opened), 2, opened)
        self.assertEqual(opened[0], "OpenEditor id=1004 server=" + self.dev.base)
        self.assertEqual([r["query"].split("&")[1] for r in self.dev.props_requests()], ["id=1004"])

    def test_die_and_missing_id_replies_open_nothing(self):
        agent = self.start_agent()
        # The development server answers DIE for a session it does not know.
        get(command("/editor", self.dev.base, sid="sid-unknown", id_="1001"))
        self.assertTrue(wait_for(lambda: len(self.dev.props_requests()) == 1))
        self.sentinel(agent, "after-die")
        self.stub.requests.clear()
        for reply in [b"DIE\r\n", b"DIE\n", b"nombre=x\r\nID=\r\n", b"<html>no</html>"]:
            self.stub.reply = reply
            get(command("/editor", self.stub.base, id_="x"))
            self.assertTrue(wait_for(lambda: self.stub.requests), reply)
            self.stub.reply = None
            self.sentinel(agent, "after-" + str(len(self.stub.requests)))
            self.stub.requests.clear()
        self.assertEqual([line for line in self.opened(agent) if "after-" not in line], [], agent.log())
        self.assertEqual(agent.boxes(), [])

    def test_a_single_id_line_becomes_the_session_properties(self):
        agent = self.start_agent()
        self.stub.reply = b"id=5"
        get(command("/editor", self.stub.base, id_="9", tabla="INFORMES"))
        self.assertTrue(wait_for(lambda: self.opened(agent)), agent.log())
        self.assertEqual(self.opened(agent), ["OpenEditor id=5 server="])

    def test_a_failed_properties_request_shows_the_error_and_opens_nothing(self):
        closed = f"http://127.0.0.1:{free_closed_port()}/"  # a web server that is not there at all
        agent = self.start_agent(allowed=(self.dev.base, self.stub.base, closed))
        self.dev.fault(props="error")
        get(command("/editor", self.dev.base, id_="1001"))
        self.assertTrue(wait_for(agent.boxes), agent.log())
        self.assertEqual(agent.boxes(), ["error|Tervio Desktop|HTTP 500 Internal Server Error"])
        self.dev.fault(props="none")

        get(command("/recorder", closed, id_="1001"))
        self.assertTrue(wait_for(lambda: len(agent.boxes()) == 2), agent.log())
        self.assertRegex(agent.boxes()[1], r"^error\|Tervio Desktop\|.*[Cc]onexión rechazada")
        self.sentinel(agent, "after-refused")
        self.assertEqual(len(self.opened(agent)), 1)
        self.assertEqual(self.opened(agent, "OpenRecorder"), [])

    def test_a_command_waits_while_another_runs_and_the_latest_runs_afterwards(self):
        agent = self.start_agent()
        self.stub.delay = 1.0
        get(command("/editor", self.stub.base, id_="slow"))
        self.assertTrue(wait_for(lambda: self.stub.requests))
        # While the main thread waits for the web server the page is still answered at once.
        started = time.monotonic()
        self.assertEqual(get("/init?callback=x")[2], b"var PRANOVDesktop=true;x();")
        self.assertLess(time.monotonic() - started, 0.9)
        get(command("/editor", self.stub.base, id_="older"))
        get(command("/recorder", self.stub.base, id_="latest"))
        self.assertTrue(wait_for(lambda: len(self.opened(agent)) + len(self.opened(agent, "OpenRecorder")) == 2), 
                        agent.log())
        self.assertEqual([r[0].split("&")[1] for r in self.stub.requests], ["id=slow", "id=latest"])

    def test_bodies_other_methods_and_oversized_requests_are_refused(self):
        agent = self.start_agent()
        target = command("/editor", self.dev.base, id_="1001").encode()
        host = f"Host: 127.0.0.1:{AGENT_PORT}\r\n".encode()
        for request, status in [(b"POST " + target + b" HTTP/1.1\r\n" + host + b"Content-Length: 2\r\n\r\nab", 405),
                                (b"PUT " + target + b" HTTP/1.1\r\n" + host + b"Content-Length: 0\r\n\r\n", 405),
                                (b"GET " + target + b" HTTP/1.1\r\n" + host + b"Content-Length: 2\r\n\r\nab", 413),
                                (b"GET " + target + b" HTTP/1.1\r\n" + host +
                                 b"Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 413)]:
            reply = raw_request(request)
            self.assertTrue(reply.startswith(f"HTTP/1.1 {status} ".encode()), reply[:80])
        for request in [b"GET /editor?" + b"x" * 40000 + b" HTTP/1.1\r\n" + host + b"\r\n",
                        b"GET " + target + b" HTTP/1.1\r\n" + host + b"X-Filler: " + b"y" * 40000 + b"\r\n\r\n"]:
            try:
                reply = raw_request(request)
            except (ConnectionResetError, BrokenPipeError):
                reply = b""
            self.assertFalse(b"PRANOVDesktop" in reply, reply[:80])
            if reply:
                self.assertRegex(reply.split(b"\r\n")[0], rb"^HTTP/1\.1 4\d\d ")
        self.sentinel(agent, "after-limits")
        self.assertEqual(self.dev.props_requests(), [])


def free_closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class AllowedServersTest(WithServers):
    QUESTION = "question|Tervio Desktop|¿Permitir que {} use Tervio Desktop?"

    def ini(self, agent):
        with open(os.path.join(agent.home, "servidores.ini"), encoding="utf-8") as f:
            return f.read()

    def test_an_allowed_server_is_asked_once_and_remembered(self):
        agent = self.start_agent(allowed=(), answers="yes")
        get(command("/editor", self.dev.base, id_="1001"))
        self.assertTrue(wait_for(lambda: self.opened(agent)), agent.log())
        self.assertEqual(agent.boxes(), [self.QUESTION.format(self.dev.base)])
        self.assertIn("[permitidos]", self.ini(agent))
        self.assertIn("=" + self.dev.base, self.ini(agent))
        get(command("/recorder", self.dev.base, id_="1002"))
        self.assertTrue(wait_for(lambda: self.opened(agent, "OpenRecorder")), agent.log())
        self.assertEqual(len(agent.boxes()), 1, "asked again")

        # The answer outlives the process.
        agent.stop()
        self.agents.remove(agent)
        again = self.start_agent(allowed=(), home=agent.home, answers="")
        # The same server written differently is the same server.
        get(command("/editor", "HTTP://127.0.0.1:%d/" % self.dev.port, id_="1003"))
        self.assertTrue(wait_for(lambda: len(self.opened(again)) == 2), again.log())
        self.assertEqual(len(again.boxes()), 1)

    def test_a_refused_server_gets_no_request_and_its_commands_are_dropped(self):
        agent = self.start_agent(allowed=(self.stub.base,), answers="no,no")
        get(command("/editor", self.dev.base, id_="1001"))
        self.assertTrue(wait_for(lambda: "Comando descartado: servidor no permitido " + self.dev.base
                                 in agent.log_lines()), agent.log())
        self.assertEqual(agent.boxes(), [self.QUESTION.format(self.dev.base)])
        self.assertIn("[rechazados]", self.ini(agent))
        get(command("/recorder", "HTTP://127.0.0.1:%d/" % self.dev.port, id_="1002"))
        self.sentinel(agent, "after-refused")
        self.assertEqual(len(agent.boxes()), 1, "a refused server is not asked about again")
        self.assertEqual(self.dev.props_requests(), [])
        self.assertEqual(agent.log_lines().count("Comando descartado: servidor no permitido " + self.dev.base), 2)

    def test_a_server_address_that_is_no_base_is_dropped_without_a_question(self):
        agent = self.start_agent(allowed=(self.stub.base,), answers="yes,yes,yes")

        def dropped():
            return len([line for line in agent.log_lines()
                        if line.startswith("Comando descartado: dirección de servidor no válida")])
        # Each is awaited before the next: a command not taken yet is replaced by a newer one.
        for n, server in enumerate([self.dev.base.rstrip("/"), "file:///etc/", self.dev.base + "?x=", "",
                                    "javascript:x//"], start=1):
            get(command("/editor", server, id_="1001"))
            self.assertTrue(wait_for(lambda: dropped() == n), f"{server!r} was not dropped:\n" + agent.log())
        self.sentinel(agent, "after-bad-servers")
        self.assertEqual(agent.boxes(), [])
        self.assertEqual(self.dev.props_requests(), [])
        self.assertEqual(dropped(), 5)


    def test_a_page_must_be_the_servers_own_or_listed(self):
        agent = self.start_agent(allowed=(self.dev.base, self.stub.base), answers="yes,yes,yes")
        dev_origin = self.dev.base.rstrip("/")
        stub_origin = self.stub.base.rstrip("/")
        for headers, runs in [(f"Referer: {self.dev.base}worklist?x=1\r\n", True),    # its own page
                              (f"Origin: {stub_origin}\r\n", True),                    # a page of a listed server
                              ("Referer: http://attacker.example/page.html\r\n", False),
                              (f"Origin: null\r\nReferer: {self.dev.base}\r\n", False),  # a sandboxed frame
                              ("", True)]:                                              # no header: as before
            self.dev.clear()
            status, headers_back, body = get(command("/editor", self.dev.base, id_="1001", callback="c"),
                                             extra=headers.encode())
            # The reply says only that the agent runs, whatever happens to the command.
            self.assertEqual((status, body), (200, b"var PRANOVDesktop=true;c();"), headers)
            for header in JS_HEADERS:
                self.assertIn(header, headers_back, headers)
            self.sentinel(agent, "after-" + str(len(agent.log_lines())))
            self.assertEqual(len(self.dev.props_requests()), 1 if runs else 0, headers)
        self.assertEqual(agent.boxes(), [])
        lines = agent.log_lines()
        self.assertIn("Comando descartado: la página de http://attacker.example no puede usar el servidor " +
                      self.dev.base, lines)
        self.assertIn("Comando descartado: la página de null no puede usar el servidor " + self.dev.base, lines)
        # Commands without Origin or Referer are logged once per server.
        self.assertEqual(lines.count("Comando sin Origin ni Referer para el servidor " + self.stub.base), 1)
        self.assertEqual(lines.count("Comando sin Origin ni Referer para el servidor " + self.dev.base), 1)

    def test_unknown_servers_are_asked_about_only_from_their_own_page_and_once(self):
        agent = self.start_agent(allowed=(self.stub.base,), answers="no,no,no")
        # Another page naming an unknown server: no question.
        get(command("/editor", self.dev.base, id_="1001"), extra=f"Origin: {self.stub.base.rstrip('/')}\r\n".encode())
        # The server's own page: one question; after "no", its other invented servers raise none.
        for i in range(5):
            get(command("/editor", f"{self.dev.base}inventado{i}/", id_="1001"),
                extra=f"Referer: {self.dev.base}\r\n".encode())
        self.sentinel(agent, "after-invented")
        self.assertEqual(len(agent.boxes()), 1, agent.boxes())
        self.assertEqual(self.dev.props_requests(), [])

    def test_values_from_the_page_reach_the_web_server_as_sent(self):
        agent = self.start_agent()
        hostile = ["1#x", "1&y=2", "ñ", "%00", "a+b c", "1001"]
        for value in hostile:
            get(command("/editor", self.dev.base, sid=value, id_=value))
            self.assertTrue(wait_for(lambda: self.dev.props_requests()), value)
            self.sentinel(agent, "after-value")
            [request] = self.dev.props_requests()
            self.dev.clear()
            received = urllib.parse.parse_qsl(request["query"], keep_blank_values=True)
            self.assertEqual([name for name, _ in received], ["sid", "id", "sql", "r"], request["query"])
            self.assertEqual(received[0], ("sid", value))
            self.assertEqual(received[1], ("id", value))
        # Ordinary values arrive exactly as before.
        self.assertEqual(request["query"].split("&r=")[0], "sid=1001&id=1001&sql=prop_editor")


class LifecycleTest(unittest.TestCase):
    def test_a_second_instance_exits_at_once_silently(self):
        agent = Agent(AGENT)
        try:
            second = agent.start_again()
            self.assertEqual(second.returncode, 0)
            self.assertEqual(agent.boxes(), [])
            self.assertEqual(get("/init")[0], 200)
            self.assertIsNone(agent.proc.poll())
        finally:
            self.assertEqual(agent.stop(), 0)
            shutil.rmtree(agent.home, ignore_errors=True)

    def test_a_taken_port_shows_the_message_and_ends_with_0(self):
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # closed connections of earlier tests
        holder.bind(("127.0.0.1", AGENT_PORT))
        holder.listen()
        try:
            agent = Agent(AGENT, wait=False)
            agent.proc.wait(timeout=30)
            self.assertEqual(agent.proc.returncode, 0)
            self.assertEqual(agent.boxes(), [
                "plain|Tervio Desktop|No fué posible abrir el puerto\\r\\rEsto puede deberse a que ya estáAbierta una sesión con "
                "Tervio.\\rTervio funciona para una sola sesión de usuario.\\r\\rVerifique que no haya otro usuario "
                "que tenga abierto Tervio y vuelva a intentar"])
            agent.stop()
            shutil.rmtree(agent.home, ignore_errors=True)
        finally:
            holder.close()

    def test_termination_signal_closes_in_order(self):
        agent = Agent(AGENT)
        self.assertEqual(agent.stop(), 0)
        self.assertFalse(port_answers(AGENT_PORT))
        # The instance lock went with the process: the next start runs.
        again = Agent(AGENT, home=agent.home)
        self.assertEqual(again.stop(), 0)
        shutil.rmtree(agent.home, ignore_errors=True)


class FloodTest(WithServers):
    @unittest.skipUnless(shutil.which("wrk") or UNDER_CI, "wrk is not installed")
    def test_flood_and_slow_clients_leave_the_agent_answering_with_flat_memory(self):
        self.assertTrue(shutil.which("wrk"), "wrk is not installed (CI=true: every test must run)")
        # In a sanitizer build the address checker keeps freed blocks (256 MB by default) to catch their
        # use: they would count as memory the agent kept. A small quarantine still catches use after free.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=8"]))
        agent = self.start_agent(env={"ASAN_OPTIONS": asan})
        for _ in range(200):
            get("/init")
        before = rss_kb(agent.proc.pid)

        # Slow clients: each sends part of a request line and then a byte now and then, never finishing.
        slow = []
        for _ in range(40):
            s = socket.create_connection(("127.0.0.1", AGENT_PORT))
            s.sendall(b"GET /init?callback=slow HTTP/1.1\r\nHost: 127.0.0.1:7140\r\nX-Slow: ")
            slow.append(s)
        stop = threading.Event()

        def trickle():
            while not stop.wait(1.0):
                for s in slow:
                    try:
                        s.send(b"z")
                    except OSError:
                        pass
        trickler = threading.Thread(target=trickle, daemon=True)
        trickler.start()

        base = f"http://127.0.0.1:{AGENT_PORT}"
        floods = [subprocess.Popen(["wrk", "-t2", "-c96", "-d10s", base + "/init?callback=f"],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True),
                  subprocess.Popen(["wrk", "-t1", "-c32", "-d10s",
                                    base + command("/editor", self.stub.base, id_="flood", tabla="F")],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)]
        probes = []
        while any(p.poll() is None for p in floods):
            try:
                probes.append(get("/init?callback=probe")[2])
            except OSError as error:
                probes.append(repr(error).encode())
            time.sleep(0.25)
        outputs = [p.communicate()[0] for p in floods]
        stop.set()
        trickler.join()

        self.assertGreater(len(probes), 10)
        self.assertEqual(set(probes), {b"var PRANOVDesktop=true;probe();"}, probes)
        for out in outputs:
            self.assertRegex(out, r"Requests/sec:\s+[1-9]", out)
        time.sleep(1.0)
        after = rss_kb(agent.proc.pid)
        print(f"\nresident memory: {before} kB before the flood, {after} kB after", file=sys.stderr)
        self.assertLess(after, 2 * before + 20 * 1024, f"resident memory {before} kB before, {after} kB after")
        # The flood of commands ran only as many as the hand-over took, and the agent still works.
        self.assertEqual(get("/init?callback=after")[2], b"var PRANOVDesktop=true;after();")
        self.sentinel(agent, "after-flood")

        # A connection that stays silent mid-request is closed by the agent.
        silent = socket.create_connection(("127.0.0.1", AGENT_PORT), timeout=30)
        silent.sendall(b"GET /init HTTP/1.1\r\n")
        try:
            closed = silent.recv(100) == b""
        except (ConnectionResetError, socket.timeout):
            closed = True
        self.assertTrue(closed)
        silent.close()
        for s in slow:
            s.close()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    AGENT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
