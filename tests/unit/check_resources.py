#!/usr/bin/env python3
"""The committed resources are what scripts/make-resources makes, and the blank report is a sound .docx
with the expected page set-up. Usage: check_resources.py <source folder>"""

import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
RESOURCES = os.path.join(SOURCE, "resources")
W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
NAMES = ["EMPTYFILE", "GRABAR", "DETGRABAR", "PING", "PONG", "tervio.png", "tervio@2x.png"]


class Resources(unittest.TestCase):
    def test_rebuilt_bytes_equal_the_committed_files(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "make-resources"), out], check=True)
            for name in NAMES:
                with self.subTest(name=name):
                    with open(os.path.join(out, name), "rb") as a, open(os.path.join(RESOURCES, name), "rb") as b:
                        self.assertEqual(a.read(), b.read(), f"resources/{name} is stale: run scripts/make-resources")

    def test_every_resource_is_listed_in_the_qrc(self):
        root = ET.parse(os.path.join(RESOURCES, "resources.qrc")).getroot()
        listed = [f.text for f in root.iter("file")]
        # What make-resources makes lives in resources/; files kept elsewhere in the tree (the default
        # pedal profiles) are shipped as they stand.
        self.assertEqual(sorted(f for f in listed if "/" not in f), sorted(NAMES))
        for name in listed:
            self.assertTrue(os.path.isfile(os.path.join(RESOURCES, name)), f"{name} is listed but missing")
        self.assertEqual(root.find("qresource").get("prefix"), "/resources")

    def test_blank_report_is_a_letter_page_with_one_empty_paragraph(self):
        with zipfile.ZipFile(os.path.join(RESOURCES, "EMPTYFILE")) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(z.namelist()[0], "[Content_Types].xml")
            for name in z.namelist():
                ET.fromstring(z.read(name))  # every part is well-formed XML
            types = ET.fromstring(z.read("[Content_Types].xml"))
            overrides = {o.get("PartName") for o in types}
            for name in z.namelist():
                if not name.endswith(".rels") and name != "[Content_Types].xml":
                    self.assertIn("/" + name, overrides)
            body = ET.fromstring(z.read("word/document.xml")).find(W + "body")
            paragraphs = body.findall(W + "p")
            self.assertEqual(len(paragraphs), 1)
            self.assertEqual(len(list(paragraphs[0])), 0)
            sect = body.find(W + "sectPr")
            size = sect.find(W + "pgSz")
            self.assertEqual((size.get(W + "w"), size.get(W + "h")), ("12240", "15840"))
            margins = {k[len(W):]: v for k, v in sect.find(W + "pgMar").attrib.items()}
            self.assertEqual(margins, {"top": "1417", "bottom": "1417", "left": "1701", "right": "1701",
                                       "header": "708", "footer": "708", "gutter": "0"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
