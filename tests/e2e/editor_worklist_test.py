#!/usr/bin/env python3
"""The report editor end to end: the worklist page in headless Chromium sends "Informe" to the real agent
(under Xvfb + openbox, with its own office), which opens the exam's stored report (.docx, .doc) or the
server's template filled with the exam's data inside the editor. Checked from outside: the editor window on
the X display (xdotool: caption, one window per exam), the agent's log (what was opened, its saved state,
placeholders left), the files in its private temporary folder, the requests the development server recorded;
a one-byte report reply, a cancelled (throttled) download.

Usage: editor_worklist_test.py <path of tervio-desktop>
TERVIO_EDITOR_SCREENSHOT=FILE also saves a picture of the screen with the filled template in the editor to FILE."""

import http.client
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)
from agent_harness import privacy_problems, wait_for  # noqa: E402
from devserver_test import multipart  # noqa: E402
from desktop_kit import (agent_program, desktop_agent, desktop_browser, dev_server_and_folder, geometry,  # noqa: E402
                         run, server_requests, settled_screenshot, windows_titled, worklist_command)

AGENT = None
CAPTION_1001 = "María José Muñoz Pérez - 2024-05-17. RX TÓRAX PA Y LATERAL(CR) "
CAPTION_1004 = "José Antonio Rodríguez Salas - 2024-05-16. RM DE RODILLA DERECHA(MR) "
CAPTION_1003 = "María José Muñoz Pérez - 2024-05-17. TC DE CRÁNEO SIN CONTRASTE(CT) "
CAPTION_1002 = "María José Muñoz Pérez - 2024-05-17. ECOGRAFÍA ABDOMINAL(US) "


class EditorFromTheWorklist(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        dev_server_and_folder(cls, "editor-e2e-tmp-")
        # The templates of tests 2 and 3 are closed unsaved: their close questions are answered "No".
        cls.agent = desktop_agent(cls, AGENT, answers="no,no")
        desktop_browser(cls, worklist=True)

    def setUp(self):
        self.dev.fault(download="none")

    def requests(self, path):
        return server_requests(self, path)

    def informe(self, exam):
        """Clicks the exam's "Informe" button and waits until the agent has taken the command."""
        worklist_command(self, f'button.informe[data-id="{exam}"]')

    def opened_lines(self):
        return [line for line in self.agent.log_lines() if line.startswith("Editor del examen ")]

    def keyboard_lines(self):
        return self.agent.log_lines().count("Editor: el documento tiene el teclado")

    def wait_opened(self, count):
        self.assertTrue(wait_for(lambda: len(self.opened_lines()) >= count, 120),
                        f"no editor opened: {self.agent.log_lines()}\n{self.agent.output_text()}")
        return self.opened_lines()[count - 1]

    def wait_window(self, caption):
        if not wait_for(lambda: windows_titled(caption), 20):
            names = [run("xdotool", "getwindowname", w).stdout.rstrip("\n")
                     for w in run("xdotool", "search", "--onlyvisible", "--name", ".").stdout.split()]
            self.fail(f"no window titled {caption!r} among {names}")
        [window] = windows_titled(caption)
        return window

    def close_window(self, window):
        # Alt+F4: the window manager asks the window to close, as the user's click on its close button does.
        run("xdotool", "windowactivate", "--sync", str(window), "key", "--clearmodifiers", "alt+F4")
        self.assertTrue(wait_for(lambda: str(window) not in run("xdotool", "search", "--onlyvisible", "--name",
                                                               ".").stdout.split(), 20))

    def temp_files(self):
        return sorted(os.listdir(self.agent.private_temp()))

    def downloads(self):
        """The exams' reports and dictations in the temporary folder (the office keeps files of its own there)."""
        return [name for name in self.temp_files() if "_report" in name]

    def test_1_stored_docx_and_doc_open_saved_with_their_caption(self):
        self.informe("1001")
        self.assertEqual(self.wait_opened(1), "Editor del examen 1001: informe guardado, sin cambios, "
                                              "0 campos sin completar")
        window = self.wait_window(CAPTION_1001)
        x, y, w, h = geometry(window)
        screen_w, _ = (int(v) for v in run("xdotool", "getdisplaygeometry").stdout.split())
        # The editor's frame fills the screen's width: the window itself is that less the manager's borders.
        self.assertLessEqual(w, screen_w)
        self.assertGreaterEqual(w, screen_w - 8)
        self.assertIn("_NET_WM_STATE_ABOVE", run("xprop", "-id", str(window), "_NET_WM_STATE").stdout)
        tag = self.dev.base.split("/")[2].replace(":", "_", 1)
        self.assertIn(f"{tag}_report1001.docx", self.temp_files())

        # A second "Informe" on the same exam brings the same window back, with one more properties request.
        # The agent runs one command at a time: once it took a third, nothing more can come of the second.
        props = len(self.requests("/tools/props.php"))
        downloads = len(self.requests("/tools/dlfile.php"))
        self.informe("1001")
        self.informe("1001")
        self.assertEqual(len(self.requests("/tools/props.php")), props + 2)
        self.assertEqual(windows_titled(CAPTION_1001), [window])
        self.assertEqual(len(self.requests("/tools/dlfile.php")), downloads)
        self.assertEqual(len(self.opened_lines()), 1)
        self.close_window(window)
        self.assertTrue(wait_for(lambda: f"{tag}_report1001.docx" not in self.temp_files(), 10))

        self.informe("1004")  # a Word 97 report
        self.assertEqual(self.wait_opened(2), "Editor del examen 1004: informe guardado, sin cambios, "
                                              "0 campos sin completar")
        self.close_window(self.wait_window(CAPTION_1004))

    def test_2_without_a_report_the_template_is_filled(self):
        count = len(self.opened_lines())
        keyboard = self.keyboard_lines()
        self.informe("1003")
        self.assertEqual(self.wait_opened(count + 1),
                         "Editor del examen 1003: plantilla, sin cambios, 0 campos sin completar")
        window = self.wait_window(CAPTION_1003)
        # The template was asked with the cookie of the properties request.
        [template] = self.requests("/tools/informe.php")[-1:]
        self.assertIn("TERVIOSID", template["cookies"])
        shot = os.environ.get("TERVIO_EDITOR_SCREENSHOT")
        if shot:
            # The editor covers the work area: the whole screen shows it with its title and menu, once the
            # document has the keyboard and the office has drawn the page.
            self.assertTrue(wait_for(lambda: self.keyboard_lines() > keyboard, 30), self.agent.log_lines())
            settled_screenshot(shot)
        self.close_window(window)

    def test_3_a_one_byte_report_reply_is_no_report(self):
        body, headers = multipart("D_EXAMENES.1002.2024.05.17.0.RTF.docx", b"x",
                                  [("sid", "sid-demo"), ("tabla", "D_EXAMENES"), ("idx", "1002"), ("tipo", "RTF")])
        conn = http.client.HTTPConnection("127.0.0.1", self.dev.port, timeout=30)
        conn.request("POST", "/tools/ulfile.php", body, headers)
        self.assertEqual(conn.getresponse().read(), b"OK")
        conn.close()
        count = len(self.opened_lines())
        self.informe("1002")
        self.assertEqual(self.wait_opened(count + 1),
                         "Editor del examen 1002: plantilla, sin cambios, 0 campos sin completar")
        self.close_window(self.wait_window(CAPTION_1002))

    def test_4_a_cancelled_download_frees_the_editor_unseen(self):
        # The editors closed before are gone with their files.
        self.assertTrue(wait_for(lambda: not self.downloads(), 10), self.downloads())
        self.dev.fault(download="slow", rate=256)
        count = len(self.opened_lines())
        self.informe("1001")
        self.assertTrue(wait_for(lambda: windows_titled("Descargando..."), 20), "no download window")
        [strip] = windows_titled("Descargando...")
        x, y, w, h = geometry(strip)
        run("xdotool", "mousemove", str(x + w - 8), str(y + h // 2), "click", "1")
        self.assertTrue(wait_for(lambda: "Descarga interrumpida (RTF)" in self.agent.log_lines(), 20),
                        self.agent.log_lines())
        self.assertTrue(wait_for(lambda: not windows_titled("Descargando..."), 10))
        # The agent answers and opens the next command; taken, it shows the cancelled one at its end (the agent
        # runs one command at a time): no editor and no file of 1001 came of it.
        self.dev.fault(download="none")
        self.informe("1004")
        self.assertEqual(windows_titled(CAPTION_1001), [])
        self.assertEqual([name for name in self.downloads() if "1001" in name], [])
        self.assertTrue(wait_for(lambda: len(self.opened_lines()) == count + 1, 120))
        self.assertTrue(self.opened_lines()[-1].startswith("Editor del examen 1004: "), self.opened_lines())
        self.close_window(self.wait_window(CAPTION_1004))
        # The only boxes: the close questions of the never-saved templates.
        self.assertEqual(self.agent.boxes(), [
            f"question|Archivo no guardado|¿Desea guardar el documento \\r\\n{caption}\\r\\n antes de cerrar?"
            for caption in (CAPTION_1003, CAPTION_1002)])

    def test_5_the_log_holds_no_patient_data_and_the_files_stay_private(self):
        self.assertEqual(privacy_problems(self.agent), [])

    def test_6_the_dictation_player_opens_beside_the_editor_and_gives_the_keyboard_back(self):
        count = len(self.opened_lines())
        self.informe("1001")  # a stored report and a stored dictation
        self.wait_opened(count + 1)
        editor = self.wait_window(CAPTION_1001)
        player = self.wait_window("Dictado")
        x, y, w, h = geometry(player)
        screen_w, _ = (int(v) for v in run("xdotool", "getdisplaygeometry").stdout.split())
        # At the top right, 60 pixels in from the right edge (the frame of the window manager around it).
        self.assertEqual((w, h), (161, 68))
        self.assertLessEqual(abs(x + w + 60 - screen_w), 12, (x, w, screen_w))
        self.assertLessEqual(y, 40)
        self.assertIn("_NET_WM_STATE_ABOVE", run("xprop", "-id", str(player), "_NET_WM_STATE").stdout)
        # A click on the play button: the sound plays and the keyboard stays with the editor's document.
        run("xdotool", "mousemove", str(x + 64 + 16), str(y + 32 + 13), "click", "1")
        self.assertTrue(wait_for(lambda: run("xdotool", "getactivewindow").stdout.strip() == str(editor), 10),
                        run("xdotool", "getactivewindow").stdout)
        self.assertNotEqual(run("xdotool", "getwindowfocus").stdout.strip(), str(player))
        # The player goes with its editor.
        self.close_window(editor)
        self.assertTrue(wait_for(lambda: not windows_titled("Dictado"), 10))


if __name__ == "__main__":
    AGENT = agent_program(__doc__, tools=('chromium', 'xdotool'))
    unittest.main(verbosity=2)
