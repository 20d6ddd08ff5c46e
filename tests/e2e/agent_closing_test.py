#!/usr/bin/env python3
"""Closing the program from its tray entry ("Cerrar <user>") with reports open: the real agent under Xvfb + openbox
with its office, editors and a recorder opened by commands from the development server. Each editor's save
question gets one answer (boxes recorded, answers given in order); checked: which windows are left, what the
server stored, whether the program goes on answering or ended with 0.

Usage: agent_closing_test.py <path of tervio-desktop>"""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)
from agent_harness import AGENT_PORT, command, get, port_answers, wait_for  # noqa: E402
from desktop_kit import (agent_program, choose_tray_entry, desktop_agent, dev_server_and_folder,  # noqa: E402
                         windows_named, windows_titled)

AGENT = None
CAPTION_1003 = "María José Muñoz Pérez - 2024-05-17. TC DE CRÁNEO SIN CONTRASTE(CT) "
CAPTION_1002 = "María José Muñoz Pérez - 2024-05-17. ECOGRAFÍA ABDOMINAL(US) "
RECORDER_1005 = "Ana Ruiz"  # patient 503, first study 1005
QUESTION = "question|Archivo no guardado|¿Desea guardar el documento \\r\\n{}\\r\\n antes de cerrar?"
REFUSED = "plain|Tervio Desktop|No se pudo enviar el archivo: \\r\\n"


class ClosingFromTheTray(unittest.TestCase):
    def setUp(self):
        # A server of its own for each test: a report stored by one would be opened saved by the next.
        dev_server_and_folder(self, "agent-closing-")

    def start(self, answers):
        return desktop_agent(self, AGENT, answers=answers)

    def open(self, agent, kind, exam, caption):
        """Sends the command and waits for its window (an editor also for its log line: opened, activated)."""
        self.assertEqual(get(command(f"/{kind}", self.dev.base, id_=exam))[0], 200)
        found = (lambda: windows_titled(caption)) if kind == "editor" else (lambda: windows_named(caption))
        self.assertTrue(wait_for(found, 120), f"no window {caption!r}: {agent.log_lines()}\n{agent.output_text()}")
        if kind == "editor":
            self.assertTrue(wait_for(lambda: any(line.startswith(f"Editor del examen {exam}:")
                                                 for line in agent.log_lines()), 60))

    def uploads(self, exam):
        status, body = self.dev.request("GET", "/__inspect/uploads")
        self.assertEqual(status, 200)
        return [u for u in json.loads(body) if u["idx"] == exam]

    def close_from_tray(self, agent, boxes_after):
        """"Cerrar <user>" from the tray; returns once the walk has shown `boxes_after` boxes in all."""
        self.assertTrue(choose_tray_entry(agent.proc.pid, 3), "the tray menu did not open")
        self.assertTrue(wait_for(lambda: len(agent.boxes()) >= boxes_after or agent.proc.poll() is not None, 30),
                        agent.boxes())

    def assert_runs_on(self, agent, captions):
        """The program goes on: its command server answers, and exactly these windows are there."""
        self.assertIsNone(agent.proc.poll(), agent.output_text())
        self.assertTrue(wait_for(lambda: port_answers(AGENT_PORT) and get("/init")[0] == 200, 10))
        for caption in (CAPTION_1003, CAPTION_1002):
            self.assertEqual(bool(windows_titled(caption)), caption in captions, caption)
        self.assertEqual(bool(windows_named(RECORDER_1005)), RECORDER_1005 in captions)

    def assert_ended(self, agent):
        try:
            agent.proc.wait(timeout=30)
        except Exception:  # noqa: BLE001 - the failure below says it
            pass
        self.assertEqual(agent.proc.returncode, 0, f"{agent.boxes()}\n{agent.log_lines()}\n{agent.output_text()}")
        self.assertFalse(port_answers(AGENT_PORT))

    def test_one_editor_cancel_then_a_refused_upload_then_no(self):
        agent = self.start("cancel,yes,ok,no")
        self.open(agent, "editor", "1003", CAPTION_1003)
        self.close_from_tray(agent, 1)
        self.assert_runs_on(agent, [CAPTION_1003])

        # Yes, but the server refuses the report: it stays in its window and the program goes on.
        self.dev.fault(upload="notok")
        self.close_from_tray(agent, 3)
        self.assert_runs_on(agent, [CAPTION_1003])
        self.assertEqual(self.uploads("1003"), [])

        self.close_from_tray(agent, 4)
        self.assert_ended(agent)
        boxes = agent.boxes()
        self.assertEqual(boxes[0], QUESTION.format(CAPTION_1003))
        self.assertEqual(boxes[1], QUESTION.format(CAPTION_1003))
        self.assertTrue(boxes[2].startswith(REFUSED), boxes)
        self.assertEqual(boxes[3:], [QUESTION.format(CAPTION_1003)])

    def test_one_editor_yes_with_the_upload_taken(self):
        agent = self.start("yes")
        self.open(agent, "editor", "1003", CAPTION_1003)
        before = len(self.uploads("1003"))
        self.close_from_tray(agent, 1)
        self.assert_ended(agent)
        self.assertEqual(len(self.uploads("1003")), before + 1)
        self.assertEqual(agent.boxes(), [QUESTION.format(CAPTION_1003)])

    def test_two_editors_and_a_recorder_every_answer(self):
        # The walk goes from the last window opened to the first: the recorder (nothing unsent: no question),
        # then the editor of 1002, then that of 1003.
        agent = self.start("cancel,yes,ok,no,yes")
        self.open(agent, "editor", "1003", CAPTION_1003)
        self.open(agent, "editor", "1002", CAPTION_1002)
        self.open(agent, "recorder", "1005", RECORDER_1005)
        self.close_from_tray(agent, 1)
        self.assert_runs_on(agent, [CAPTION_1003, CAPTION_1002])

        self.dev.fault(upload="notok")
        self.close_from_tray(agent, 3)
        self.assert_runs_on(agent, [CAPTION_1003, CAPTION_1002])

        self.dev.fault(upload="none")
        before = len(self.uploads("1003"))
        self.close_from_tray(agent, 5)
        self.assert_ended(agent)
        boxes = agent.boxes()
        self.assertEqual(len(boxes), 5, boxes)
        self.assertEqual([boxes[0], boxes[1], boxes[3], boxes[4]],
                         [QUESTION.format(CAPTION_1002)] * 3 + [QUESTION.format(CAPTION_1003)])
        self.assertTrue(boxes[2].startswith(REFUSED), boxes)
        self.assertEqual(len(self.uploads("1003")), before + 1, agent.log_lines())


if __name__ == "__main__":
    AGENT = agent_program(__doc__, tools=("xdotool", "trayer"))
    unittest.main(verbosity=2)
