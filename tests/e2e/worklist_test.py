#!/usr/bin/env python3
"""The worklist page of the development server in headless Chromium, driven over the DevTools protocol: login,
the patients listed, the "Dictar"/"Informe" buttons calling a stand-in agent the way the information system
calls Tervio Desktop, what happens when nothing answers, and received uploads shown playable and downloadable.
Also the agent probe page that the agent's own tests load.

TERVIO_WORKLIST_SCREENSHOT=FILE also saves a screenshot of the page (1280x800) to FILE."""

import json
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from agent_harness import ScriptedHttpServer, cannot_run  # noqa: E402
from devserver_test import DevServer, free_port, multipart  # noqa: E402

from desktop_kit import CHROMIUM, desktop_browser  # noqa: E402


class StandInAgent(ScriptedHttpServer):
    """Answers like the agent's command server (JSONP); `asked` lists what the page asked as (path, parameters)."""

    def __init__(self):
        super().__init__(self._answer)

    @staticmethod
    def _answer(path, _headers):
        callback = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(path).query)).get("callback", "")
        body = ("var PRANOVDesktop=true;" + (callback + "();" if callback else "")).encode()
        return "text/javascript", body, [("Access-Control-Allow-Origin", "*")]

    @property
    def asked(self):
        return [(url.path, urllib.parse.parse_qsl(url.query, keep_blank_values=True))
                for url in (urllib.parse.urlsplit(path) for path, _ in self.requests)]


class WorklistTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = DevServer()
        cls.addClassCleanup(cls.srv.stop)
        desktop_browser(cls)

    def setUp(self):
        self.agent = StandInAgent()

    def tearDown(self):
        self.agent.stop()

    def url(self, path):
        return self.srv.base + path.lstrip("/")

    def test_login_lists_patients_and_tells_when_the_agent_is_missing(self):
        b = self.browser
        silent = free_port()  # nothing listens there
        b.call("Network.clearBrowserCookies", session=True)
        b.go(self.url(f"/?agentPort={silent}"))
        b.wait_for("document.getElementById('login-form') !== null", "the login form")
        b.js("document.getElementById('user').value = 'demo';"
             "document.getElementById('password').value = 'otra';"
             "document.getElementById('login-form').submit(); true")
        b.wait_for("document.getElementById('login-error') !== null", "the login error")
        self.assertIn("Usuario o contraseña incorrectos", b.text())

        b.js("document.getElementById('user').value = 'demo';"
             "document.getElementById('password').value = 'demo';"
             "document.getElementById('login-form').submit(); true")
        b.wait_for("document.querySelector('table.worklist') !== null", "the worklist")
        text = b.text()
        for name in ("Muñoz Pérez, María José", "Rodríguez Salas, José Antonio", "Ruiz, Ana",
                     "Fernández Gil, Luis", "RX TÓRAX PA Y LATERAL", "MAMOGRAFÍA BILATERAL"):
            self.assertIn(name, text)
        self.assertEqual(b.js("document.querySelectorAll('button.dictar').length"), 4)
        self.assertEqual(b.js("document.querySelectorAll('button.informe').length"), 7)
        # A fresh session, not the fixed demo one.
        sid = b.js("document.body.dataset.sid")
        self.assertRegex(sid, r"^[0-9a-f]{32}$")

        b.wait_for("document.getElementById('agent-status').classList.contains('error')", "the missing agent")
        self.assertIn("Tervio Desktop no responde", b.js("document.getElementById('agent-status').textContent"))
        b.js("document.querySelector('button.informe[data-id=\"1004\"]').click(); true")
        b.wait_for("document.getElementById('command-status').classList.contains('error')", "the failed command")
        self.assertIn("Tervio Desktop no responde", b.js("document.getElementById('command-status').textContent"))

    def test_buttons_call_the_agent_like_the_information_system(self):
        b = self.browser
        b.go(self.url(f"/?demo=1&agentPort={self.agent.port}"))
        b.wait_for("document.getElementById('agent-status').classList.contains('ok')", "the agent probe")
        self.assertIn("Tervio Desktop está activo", b.text())
        self.assertEqual(self.agent.asked[0][0], "/init")

        b.js("document.querySelector('tr[data-patient=\"501\"] button.dictar').click(); true")
        b.wait_for("document.getElementById('command-status').textContent.includes('respondió')", "the answer")
        self.assertIn("Tervio Desktop respondió", b.js("document.getElementById('command-status').textContent"))
        b.js("document.querySelector('button.informe[data-id=\"1005\"]').click(); true")
        b.wait_for("document.getElementById('command-status').textContent.includes('1005')", "the editor answer")

        commands = [r for r in self.agent.asked if r[0] != "/init"]
        self.assertEqual([path for path, _ in commands], ["/recorder", "/editor"])
        for (path, params), exam in zip(commands, ("1001", "1005")):
            self.assertEqual([name for name, _ in params], ["server", "sid", "id", "tabla", "callback"])
            p = dict(params)
            self.assertEqual((p["server"], p["sid"], p["id"], p["tabla"]), (self.srv.base, "sid-demo", exam,
                                                                            "D_EXAMENES"))
        # The server address the page hands over is the one the properties request works with.
        _, _, body = self.srv.get("/tools/props.php?sid=sid-demo&id=1001&sql=prop_recorder&r=0.1")
        self.assertIn(f"server={self.srv.base}".encode(), body)

    def test_received_uploads_are_listed_playable_and_downloadable(self):
        b = self.browser
        b.go(self.url(f"/?demo=1&agentPort={self.agent.port}"))
        b.wait_for("document.querySelector('table.worklist') !== null", "the worklist")
        _, _, mp3 = self.srv.get("/tools/dlfile.php?sid=sid-demo&idx=1002&tabla=D_EXAMENES&tipo=SND")
        for filename, content, fields in [
            ("D_EXAMENES.1003.2024.06.01.0.SND.mp3", mp3,
             [("tabla", "D_EXAMENES"), ("tipo", "SND"), ("sid", "sid-demo"), ("idx", "1003")]),
            ("D_EXAMENES.1006.2024.06.01.0.RTF.docx", b"PK\x03\x04report", [("id", "1006"), ("sid", "sid-demo")]),
        ]:
            body, headers = multipart(filename, content, fields)
            self.assertEqual(self.srv.request("POST", "/tools/ulfile.php", body, headers)[2], b"OK")

        b.wait_for("document.querySelectorAll('#uploads-body tr').length === 2", "the uploads list")
        self.assertIn("D_EXAMENES.1006.2024.06.01.0.RTF.docx", b.text())
        self.assertIn("Dictado guardado", b.js("document.getElementById('badges-1003').textContent"))
        # The dictation plays in the page: the browser decodes it and knows its length.
        duration = b.js("""new Promise((done) => {
            const a = document.querySelector('#uploads-body tr.snd audio');
            a.addEventListener('loadedmetadata', () => done(a.duration));
            a.addEventListener('error', () => done(-1));
            a.preload = 'metadata'; a.load();
        })""")
        self.assertGreater(duration, 1.0)
        link = b.js("document.querySelector('#uploads-body tr.rtf a').href")
        fetched = b.js(f"fetch({json.dumps(link)}).then(r => [r.status, r.headers.get('content-disposition')])")
        self.assertEqual(fetched[0], 200)
        self.assertIn("D_EXAMENES.1006.2024.06.01.0.RTF.docx", fetched[1])

        shot = os.environ.get("TERVIO_WORKLIST_SCREENSHOT")
        if shot:
            b.js("window.scrollTo(0, 0); true")
            b.screenshot(shot)

    def test_agent_probe_page(self):
        b = self.browser
        b.go(self.url(f"/agent-probe.html?port={self.agent.port}"))
        b.wait_for("document.getElementById('marker').dataset.estado === 'respondio'", "the probe callback")
        self.assertEqual(b.text().strip(), "Tervio Desktop respondió")
        self.assertEqual(self.agent.asked[-1], ("/init", [("callback", "tervioProbe")]))

        b.go(self.url(f"/agent-probe.html?port={free_port()}"))
        b.wait_for("document.getElementById('marker').dataset.estado === 'no-responde'", "the failed probe")
        status, _, page = self.srv.get("/agent-probe.html")
        self.assertIn(b'src="http://127.0.0.1:7140/init?callback=tervioProbe"', page)


if __name__ == "__main__":
    if not os.path.exists(CHROMIUM):
        cannot_run("chromium is not installed")
    unittest.main(verbosity=2)
