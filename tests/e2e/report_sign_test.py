#!/usr/bin/env python3
"""Saving and signing a report end to end: the worklist page in headless Chromium sends "Informe" to the real
agent (under Xvfb + openbox, with its own office); text is typed into the document with xdotool, "Guardar"
(Ctrl+G) and "Agregar firma" (Ctrl+Alt+F) are pressed in the document. Checked from outside: the reports the
development server stored (opened by LibreOffice, their XML, the fields in order), the signatures window on the
X display (shown for two signatures and driven with the keyboard, never shown for one), the agent's files and
boxes.

Usage: report_sign_test.py <path of tervio-desktop>"""

import http.client
import json
import os
import re
import shutil
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)
from agent_harness import AGENT_PORT, cannot_run, port_answers, privacy_problems, wait_for  # noqa: E402
from desktop_kit import (desktop_agent, desktop_browser, dev_server_and_folder, geometry, run,  # noqa: E402
                         server_requests, windows_titled)

AGENT = None
CHROMIUM = shutil.which("chromium")
CAPTION_1003 = "María José Muñoz Pérez - 2024-05-17. TC DE CRÁNEO SIN CONTRASTE(CT) "
CAPTION_1004 = "José Antonio Rodríguez Salas - 2024-05-16. RM DE RODILLA DERECHA(MR) "
SIGNS = "Firmas Autorizadas"
KEYBOARD_HANDED = "Editor: el documento tiene el teclado"
EMU_PER_POINT = 12700


def gif_size(data):
    return int.from_bytes(data[6:8], "little"), int.from_bytes(data[8:10], "little")


class ReportSigningFromTheWorklist(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        dev_server_and_folder(cls, "report-sign-e2e-")
        cls.agent = desktop_agent(cls, AGENT, runtime=os.path.join(cls.temp, "run"))
        desktop_browser(cls)

    def tearDown(self):
        # After every test, whatever ran before it: no box, no signature picture left, no patient data logged.
        self.assertEqual(self.agent.boxes(), [])
        self.assertEqual(self.no_signature_files(), [])
        self.assertEqual(privacy_problems(self.agent), [])

    def login(self, user):
        b = self.browser
        b.call("Network.clearBrowserCookies", session=True)
        b.go(self.dev.base)
        b.wait_for("document.getElementById('login-form') !== null", "the login form")
        b.js(f"document.getElementById('user').value = '{user}';"
             f"document.getElementById('password').value = '{user}';"
             "document.getElementById('login-form').submit(); true")
        b.wait_for("document.querySelector('table.worklist') !== null", "the worklist")
        b.wait_for("document.getElementById('agent-status').classList.contains('ok')", "the agent probe")

    def log_count(self, line):
        return self.agent.log_lines().count(line)

    def informe(self, exam, caption):
        # The editor hands the keyboard to the document on a timer after it is shown; keys typed before that
        # may be lost in the hand-over.
        handed = self.log_count(KEYBOARD_HANDED)
        self.browser.js(f"document.querySelector('button.informe[data-id=\"{exam}\"]').click(); true")
        if not wait_for(lambda: windows_titled(caption), 120):
            self.fail(f"no editor for {exam}: {self.agent.log_lines()}\n{self.agent.output_text()}")
        [window] = windows_titled(caption)
        self.assertTrue(wait_for(lambda: self.log_count(KEYBOARD_HANDED) > handed, 60),
                        f"the document never got the keyboard: {self.agent.log_lines()}")
        return window

    def keys(self, window, *keys):
        run("xdotool", "windowactivate", "--sync", str(window))
        for key in keys:
            run("xdotool", "key", "--clearmodifiers", key)

    def uploads(self, exam):
        status, body = self.dev.request("GET", "/__inspect/uploads")
        self.assertEqual(status, 200)
        return [u for u in json.loads(body) if u["idx"] == exam]

    def wait_upload(self, exam, count):
        self.assertTrue(wait_for(lambda: len(self.uploads(exam)) >= count, 60),
                        f"no upload: {self.agent.boxes()}\n{self.agent.log_lines()}")
        upload = self.uploads(exam)[count - 1]
        fields = [f"{name}={value}" for name, value in upload["fields"]]
        conn = http.client.HTTPConnection("127.0.0.1", self.dev.port, timeout=30)
        sid = dict(upload["fields"])["sid"]
        conn.request("GET", f"/tools/dlfile.php?sid={sid}&idx={exam}&tabla=D_EXAMENES&tipo=RTF")
        data = conn.getresponse().read()
        conn.close()
        path = os.path.join(self.temp, f"stored-{exam}-{count}.docx")
        with open(path, "wb") as f:
            f.write(data)
        return fields, path

    def document_xml(self, path):
        with zipfile.ZipFile(path) as z:
            return z.read("word/document.xml").decode("utf-8")

    def office_text(self, path):
        """The document's text as LibreOffice reads it (a converter of its own, with a private profile)."""
        out = os.path.join(self.temp, "txt")
        run("soffice", f"-env:UserInstallation=file://{self.temp}/convert-profile", "--headless",
            "--convert-to", "txt:Text", "--outdir", out, path)
        with open(os.path.join(out, os.path.basename(path)[:-5] + ".txt"), encoding="utf-8-sig") as f:
            return f.read()

    def signature_picture(self, name, sid):
        conn = http.client.HTTPConnection("127.0.0.1", self.dev.port, timeout=30)
        conn.request("GET", f"/tools/signs.php?sid={sid}&r=1&a=1")
        cookie = conn.getresponse().getheader("Set-Cookie").split(";")[0]
        conn.close()
        conn = http.client.HTTPConnection("127.0.0.1", self.dev.port, timeout=30)
        conn.request("GET", f"/firmas/{name}.gif?&a=1", headers={"Cookie": cookie})
        data = conn.getresponse().read()
        conn.close()
        return data

    def assert_signature(self, xml, entry, name, sid):
        anchors = re.findall(r"<wp:anchor .*?</wp:anchor>", xml, re.S)
        self.assertEqual(len(anchors), 1, xml[-2000:])
        [anchor] = anchors
        self.assertIn(f'descr="firma-{entry}"', anchor)
        self.assertIn('behindDoc="0"', anchor)
        self.assertIn('<wp:positionH relativeFrom="page"><wp:align>center</wp:align>', anchor)
        self.assertRegex(anchor, r'<wp:positionV relativeFrom="page"><wp:posOffset>\d+</wp:posOffset>')
        cx, cy = (int(v) for v in re.search(r'<wp:extent cx="(\d+)" cy="(\d+)"', anchor).groups())
        self.assertAlmostEqual(cx / EMU_PER_POINT, 160.0, delta=0.5)
        width, height = gif_size(self.signature_picture(name, sid))
        self.assertAlmostEqual(cx / cy, width / height, delta=0.02)
        # Embedded, not linked.
        self.assertIn("r:embed=", anchor)

    def pictures_fetched(self):
        """The signature pictures the development server was asked for, oldest first."""
        return [r["path"] for r in server_requests(self, None) if r["path"].startswith("/firmas/")]

    def no_signature_files(self):
        return [n for n in os.listdir(self.agent.private_temp()) if n.endswith(".gif")]

    def test_1_typed_text_saved_then_signed_with_the_row_chosen_by_keyboard(self):
        self.login("demo")
        window = self.informe("1003", CAPTION_1003)
        x, y, w, h = geometry(window)
        run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
        run("xdotool", "key", "ctrl+End")
        run("xdotool", "type", "--delay", "40", " Sin hallazgos agudos.")
        # The save key follows the typed ones into the document, which hands it to the editor.
        self.keys(window, "ctrl+g")
        fields, stored = self.wait_upload("1003", 1)
        self.assertEqual(fields[-3:], ["ID_M_USUARIO=7", "firma=0", "onsave=camb_transcrito"])
        self.assertIn("Sin hallazgos agudos.", self.office_text(stored))

        # Two signatures: the window is shown with row 0; Down chooses the second, Tab and Space press "Poner firma".
        # Each row's preview fetches its picture: the keys wait for the previews they would race.
        pictures = len(self.pictures_fetched())
        self.keys(window, "ctrl+alt+f")
        self.assertTrue(wait_for(lambda: windows_titled(SIGNS), 30), self.agent.log_lines())
        [signs] = windows_titled(SIGNS)
        # Row 0's preview as the list comes, then the shown window's own a second later.
        self.assertTrue(wait_for(lambda: len(self.pictures_fetched()) >= pictures + 2, 20), self.pictures_fetched())
        run("xdotool", "windowactivate", "--sync", str(signs), "key", "Down")
        self.assertTrue(wait_for(lambda: self.pictures_fetched()[pictures + 2:] == ["/firmas/firma_demo_iniciales.gif"],
                                 20), self.pictures_fetched())
        placed = self.log_count("Firma colocada: firma_demo_iniciales")
        run("xdotool", "key", "Tab", "space")
        self.assertTrue(wait_for(lambda: not windows_titled(SIGNS), 20))
        # A save while the signature is still being placed would store the report without it.
        self.assertTrue(wait_for(lambda: self.log_count("Firma colocada: firma_demo_iniciales") > placed, 20),
                        self.agent.log_lines())
        self.keys(window, "ctrl+g")
        fields, stored = self.wait_upload("1003", 2)
        self.assertEqual(fields[-3:], ["ID_M_USUARIO=7", "firma=firma_demo_iniciales", "onsave=camb_transcrito"])
        self.assert_signature(self.document_xml(stored), "firma_demo_iniciales|Dr. Demo Pérez (iniciales)",
                              "firma_demo_iniciales", "sid-demo")
        self.assertEqual(self.no_signature_files(), [])

        # Saved: closing asks nothing.
        run("xdotool", "windowactivate", "--sync", str(window), "key", "--clearmodifiers", "alt+F4")
        self.assertTrue(wait_for(lambda: not windows_titled(CAPTION_1003), 20))

    def test_2_one_signature_is_placed_without_the_window(self):
        self.login("ruiz")
        window = self.informe("1004", CAPTION_1004)
        self.keys(window, "ctrl+alt+f")
        shown = wait_for(lambda: windows_titled(SIGNS), 3)
        self.assertFalse(shown, "the signatures window was shown for a single signature")
        self.keys(window, "ctrl+g")
        fields, stored = self.wait_upload("1004", 1)
        self.assertEqual(fields[-3:], ["ID_M_USUARIO=12", "firma=firma_ruiz", "onsave=camb_transcrito"])
        self.assert_signature(self.document_xml(stored), "firma_ruiz|Dra. Carmen Ruiz Blanco - Radióloga",
                              "firma_ruiz", "sid-ruiz")
        run("xdotool", "windowactivate", "--sync", str(window), "key", "--clearmodifiers", "alt+F4")
        self.assertTrue(wait_for(lambda: not windows_titled(CAPTION_1004), 20))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    AGENT = os.path.abspath(sys.argv.pop(1))
    if not CHROMIUM or not os.environ.get("DISPLAY") or not shutil.which("xdotool"):
        cannot_run("needs chromium, xdotool and an X display (scripts/with-testenv)")
    if port_answers(AGENT_PORT):
        print(f"port {AGENT_PORT} is taken (another agent running?)", file=sys.stderr)
        sys.exit(1)
    unittest.main(verbosity=2)
