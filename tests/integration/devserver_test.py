#!/usr/bin/env python3
"""The development web server against real HTTP on loopback: every request of the desktop agent (good, unknown
session, missing item, malformed input), sessions, uploads with quoted-printable fields, fault switches and the
inspection endpoints. Starts scripts/devserver on a free port with a fresh data folder."""

import hashlib
import http.client
import io
import json
import os
import quopri
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import zipfile

from agent_harness import cannot_run_case

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
AGENT_UA = "Mozilla/3.0 (compatible; Indy Library)"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DevServer:
    """scripts/devserver in its own process group, stopped by that group's id."""

    def __init__(self, development="1"):
        self.data = tempfile.mkdtemp(prefix="devserver-test-")
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}/"
        self.log = open(self.data + ".log", "w+")
        env = dict(os.environ, TERVIO_DEVSERVER_DATA=self.data, TERVIO_DEVSERVER_DEVELOPMENT=development)
        probe = "/__faults" if development == "1" else "/style.css"
        self.proc = subprocess.Popen([os.path.join(ROOT, "scripts", "devserver"), str(self.port)], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     start_new_session=True)
        deadline = time.monotonic() + 60
        while True:
            try:
                if self.request("GET", probe)[0] == 200:
                    break
            except OSError:
                pass
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.log.seek(0)
                raise RuntimeError("devserver did not start:\n" + self.log.read())
            time.sleep(0.05)

    def request(self, method, path, body=None, headers=None):
        """(status, headers as a dict of lists with lower-case names, body bytes); path sent exactly as given."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            hdrs = {}
            for k, v in resp.getheaders():
                hdrs.setdefault(k.lower(), []).append(v)
            return resp.status, hdrs, resp.read()
        finally:
            conn.close()

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def json(self, path):
        status, _, body = self.get(path)
        assert status == 200, (path, status, body)
        return json.loads(body)

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.proc.wait(timeout=20)
        self.log.close()
        os.unlink(self.log.name)
        shutil.rmtree(self.data, ignore_errors=True)


def multipart(file_name, content, fields, part_name="file", charset="utf-8", encode_fields=True):
    """A body shaped like the agent's uploads: the file part first, then each field quoted-printable."""
    boundary = "boundary_.oOo._TervioTest"
    out = io.BytesIO()
    out.write(f"--{boundary}\r\n".encode())
    out.write(f'Content-Disposition: form-data; name="{part_name}"; filename="{file_name}"\r\n'.encode())
    out.write(b"Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n")
    out.write(content + b"\r\n")
    for name, value in fields:
        raw = value.encode(charset)
        out.write(f"--{boundary}\r\n".encode())
        out.write(f'Content-Disposition: form-data; name="{name}"\r\n'.encode())
        out.write(f"Content-Type: text/plain; charset={charset}\r\n".encode())
        if encode_fields:
            out.write(b"Content-Transfer-Encoding: quoted-printable\r\n\r\n")
            out.write(quopri.encodestring(raw, quotetabs=True) + b"\r\n")
        else:
            out.write(b"\r\n" + raw + b"\r\n")
    out.write(f"--{boundary}--\r\n".encode())
    return out.getvalue(), {"Content-Type": f'multipart/form-data; boundary="{boundary}"', "User-Agent": AGENT_UA}


def cookie_of(headers):
    for v in headers.get("set-cookie", []):
        name, _, rest = v.partition("=")
        if name == "TERVIOSID":
            return rest.split(";")[0]
    return None


def lines(body):
    return body.decode("utf-8").split("\r\n")


def props(body):
    out = {}
    for line in lines(body):
        name, _, value = line.partition("=")
        out.setdefault(name.lower(), value)
    return out


class DevServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = DevServer()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    # One server for the class: tests that upload write to items the reading tests leave alone (1003, 1006,
    # 9001, 9002), so the order of the tests does not matter.

    def tearDown(self):
        self.srv.get("/__faults?download=none&upload=none&props=none")

    def uploads(self):
        return self.srv.json("/__inspect/uploads")

    # ---- properties request ---------------------------------------------------------------------------------

    def test_props_editor_lines_for_an_exam(self):
        status, hdrs, body = self.srv.get("/tools/props.php?sid=sid-demo&id=1001&sql=prop_editor&r=0.734",
                                          headers={"User-Agent": AGENT_UA})
        self.assertEqual(status, 200)
        self.assertNotIn(b"\n", body.replace(b"\r\n", b""))  # CR LF between lines, none inside
        p = props(body)
        self.assertEqual((p["id"], p["server"], p["sid"]), ("1001", self.srv.base, "sid-demo"))
        self.assertEqual(p["nombres"], "María José")
        self.assertEqual(p["apellidos"], "Muñoz Pérez")
        self.assertEqual((p["fecha"], p["procedimiento"], p["modalidad"]),
                         ("2024-05-17", "RX TÓRAX PA Y LATERAL", "CR"))
        self.assertEqual(p["usuario"], "7")
        self.assertTrue(p["postsave"].startswith(self.srv.base + "tools/postsave.php?"))
        self.assertNotIn("protect", p)
        self.assertEqual(cookie_of(hdrs), "sid-demo")  # the agent's client keeps it for later requests

        p = props(self.srv.get("/tools/props.php?sid=sid-demo&id=1005&sql=prop_editor&r=1")[2])
        self.assertEqual(p["protect"], "1")
        p = props(self.srv.get("/tools/props.php?sid=sid-demo&id=1006&sql=prop_editor&r=1")[2])
        self.assertNotIn("postsave", p)

    def test_props_recorder_lists_the_patients_studies(self):
        status, _, body = self.srv.get("/tools/props.php?sid=sid-ruiz&id=1002&sql=prop_recorder&r=0.1")
        self.assertEqual(status, 200)
        p = props(body)
        self.assertEqual((p["id"], p["server"], p["sid"]), ("1002", self.srv.base, "sid-ruiz"))
        self.assertEqual(p["s"], "1001|1002|1003")
        self.assertEqual(p["d"], "RX TÓRAX PA Y LATERAL|ECOGRAFÍA ABDOMINAL|TC DE CRÁNEO SIN CONTRASTE")
        self.assertEqual((p["nombres"], p["apellidos"], p["sexo"], p["edad"], p["servicio"]),
                         ("María José", "Muñoz Pérez", "F", "45", "Emergencia"))
        self.assertEqual(p["usuario"], "12")
        self.assertNotIn("bloqueado", p)
        p = props(self.srv.get("/tools/props.php?sid=sid-demo&id=1007&sql=prop_recorder&r=0.1")[2])
        self.assertEqual((p["s"], p["bloqueado"]), ("1007", "1"))

    def test_props_refusals(self):
        cases = [
            ("unknown session", "sid=nope&id=1001&sql=prop_editor", 200, b"DIE"),
            ("expired session", "sid=sid-expired&id=1001&sql=prop_editor", 200, b"DIE"),
            ("no session", "id=1001&sql=prop_editor", 200, b"DIE"),
            ("unknown exam", "sid=sid-demo&id=999&sql=prop_editor", 404, None),
            ("no exam id", "sid=sid-demo&sql=prop_editor", 400, None),
            ("unknown kind", "sid=sid-demo&id=1001&sql=prop_x", 400, None),
            ("injection attempt", "sid=sid-demo&id=1001'%20OR%20'1'='1&sql=prop_editor", 404, None),
        ]
        for name, query, want_status, want_body in cases:
            with self.subTest(name):
                status, _, body = self.srv.get("/tools/props.php?" + query + "&r=0.5")
                self.assertEqual(status, want_status, body)
                if want_body is not None:
                    self.assertEqual(body, want_body)
                self.assertNotIn(b"id=", body)

    # ---- download request -----------------------------------------------------------------------------------

    def test_dlfile_serves_stored_dictations_and_reports(self):
        seeded = {(u["idx"], u["tipo"]): u for u in self.srv.json("/__inspect/uploads?all=1") if u["seeded"]}
        cases = [
            # editor form, recorder form
            ("/tools/dlfile.php?sid=sid-demo&idx=1001&tabla=D_EXAMENES&tipo=SND", ("1001", "SND"), b"ID3"),
            ("/tools/dlfile.php?tabla=D_EXAMENES&tipo=SND&idx=1002&sid=sid-demo&r=0.3", ("1002", "SND"), b"\xff"),
            ("/tools/dlfile.php?sid=sid-demo&idx=1001&tabla=D_EXAMENES&tipo=RTF", ("1001", "RTF"), b"PK"),
            ("/tools/dlfile.php?sid=sid-demo&idx=1004&tabla=D_EXAMENES&tipo=RTF", ("1004", "RTF"), b"\xd0\xcf"),
        ]
        for path, key, head in cases:
            with self.subTest(path):
                status, hdrs, body = self.srv.get(path, headers={"User-Agent": AGENT_UA})
                self.assertEqual(status, 200)
                self.assertTrue(body.startswith(head))
                self.assertEqual(hashlib.sha256(body).hexdigest(), seeded[key]["sha256"])
                self.assertEqual(hdrs["content-length"], [str(len(body))])  # progress needs the size

    def test_dictations_are_real_low_rate_mp3(self):
        path = os.path.join(self.srv.data, "uploads", "D_EXAMENES", "1002", "SND",
                            "D_EXAMENES.1002.2024.05.17.0.SND.mp3")
        out = subprocess.run(["soxi", path], capture_output=True, text=True)
        if out.returncode != 0:
            cannot_run_case(self, "soxi cannot read MP3 here: " + out.stderr)
        self.assertIn("Sample Rate    : 11025", out.stdout)
        self.assertIn("Channels       : 1", out.stdout)
        self.assertIn("Bit Rate       : 32.0k", out.stdout)

    def test_dlfile_without_stored_item_answers_almost_nothing(self):
        for query in ("sid=sid-demo&idx=1003&tabla=D_EXAMENES&tipo=RTF",
                      "sid=sid-demo&idx=1006&tabla=D_EXAMENES&tipo=SND",
                      "sid=sid-demo&idx=424242&tabla=D_EXAMENES&tipo=SND"):
            with self.subTest(query):
                status, _, body = self.srv.get("/tools/dlfile.php?" + query)
                self.assertEqual(status, 200)
                self.assertLess(len(body), 2)

    def test_dlfile_refusals(self):
        cases = [
            ("unknown session", "sid=nope&idx=1001&tabla=D_EXAMENES&tipo=SND", 403),
            ("expired session", "sid=sid-expired&idx=1001&tabla=D_EXAMENES&tipo=SND", 403),
            ("hostile table", "sid=sid-demo&idx=1001&tabla=../../etc&tipo=SND", 400),
            ("hostile item", "sid=sid-demo&idx=..&tabla=D_EXAMENES&tipo=SND", 400),
            ("encoded separator", "sid=sid-demo&idx=1001%2F..%2F..&tabla=D_EXAMENES&tipo=SND", 400),
            ("missing type", "sid=sid-demo&idx=1001&tabla=D_EXAMENES", 400),
            ("missing item", "sid=sid-demo&tabla=D_EXAMENES&tipo=SND", 400),
        ]
        for name, query, want in cases:
            with self.subTest(name):
                status, _, body = self.srv.get("/tools/dlfile.php?" + query)
                self.assertEqual(status, want, body)
                self.assertFalse(body.startswith(b"ID3"))

    # ---- upload request -------------------------------------------------------------------------------------

    def test_dictation_upload_is_stored_with_decoded_fields_in_order(self):
        content = os.urandom(3000)
        filename = "D_EXAMENES.1003.2024.05.17.0.SND.mp3"
        fields = [("tabla", "D_EXAMENES"), ("tipo", "SND"), ("ID_M_USUARIO", "7"), ("sid", "sid-demo"),
                  ("idx", "1003"), ("FILENAME", filename), ("onsave", "camb_dictado"),
                  ("nota", "a=b; Peña, año=2024 \t fin"), ("largo", "x" * 200 + "ñ")]
        body, headers = multipart(filename, content, fields)
        self.assertIn(b"=3D", body)  # the "=" really travels encoded
        self.assertIn(b"=C3=B1", body)
        before = len(self.uploads())
        status, _, reply = self.srv.request("POST", "/tools/ulfile.php", body, headers)
        self.assertEqual((status, reply), (200, b"OK"))  # exactly, no line break

        got = self.uploads()[before:]
        self.assertEqual(len(got), 1)
        u = got[0]
        self.assertEqual((u["tabla"], u["idx"], u["tipo"], u["filename"]), ("D_EXAMENES", "1003", "SND", filename))
        self.assertEqual([list(f) for f in fields], u["fields"])
        self.assertEqual((u["size"], u["sha256"]), (len(content), hashlib.sha256(content).hexdigest()))
        with open(os.path.join(self.srv.data, "uploads", "D_EXAMENES", "1003", "SND", filename), "rb") as f:
            self.assertEqual(f.read(), content)
        # The next download of the item is the new dictation.
        _, _, again = self.srv.get("/tools/dlfile.php?tabla=D_EXAMENES&tipo=SND&idx=1003&sid=sid-demo&r=0.9")
        self.assertEqual(again, content)

    def test_report_upload_with_session_properties_as_fields(self):
        # The editor sends its session properties: id (not idx), no tipo or FILENAME; the file name says them.
        _, _, reply = self.srv.get("/tools/props.php?sid=sid-demo&id=1006&sql=prop_editor&r=0.2")
        fields = [tuple(line.split("=", 1)) for line in lines(reply)]
        fields += [("tabla", "D_EXAMENES"), ("ID_M_USUARIO", "7"), ("firma", "firma_demo"),
                   ("onsave", "camb_transcrito")]
        content = b"PK\x03\x04" + os.urandom(500)
        filename = "D_EXAMENES.1006.2024.06.01.0.RTF.docx"
        body, headers = multipart(filename, content, fields)
        status, _, reply = self.srv.request("POST", "/tools/ulfile.php", body, headers)
        self.assertEqual((status, reply), (200, b"OK"))
        u = self.uploads()[-1]
        self.assertEqual((u["tabla"], u["idx"], u["tipo"], u["filename"]), ("D_EXAMENES", "1006", "RTF", filename))
        self.assertEqual(u["fields"], [list(f) for f in fields])
        _, _, stored = self.srv.get("/tools/dlfile.php?sid=sid-demo&idx=1006&tabla=D_EXAMENES&tipo=RTF")
        self.assertEqual(stored, content)

    def test_field_in_another_charset_is_stored_as_utf8(self):
        body, headers = multipart("D_EXAMENES.9001.2024.06.01.0.SND.mp3", b"\xff\xe3data",
                                  [("sid", "sid-demo"), ("nota", "Muñoz")], charset="iso-8859-1")
        self.assertEqual(self.srv.request("POST", "/tools/ulfile.php", body, headers)[2], b"OK")
        self.assertEqual(self.uploads()[-1]["fields"][1], ["nota", "Muñoz"])

    def test_upload_refusals_are_readable_and_store_nothing(self):
        ok_fields = [("tabla", "D_EXAMENES"), ("tipo", "SND"), ("sid", "sid-demo"), ("idx", "1003"),
                     ("FILENAME", "x.mp3")]

        def with_field(name, value):
            return [(n, value if n == name else v) for n, v in ok_fields]

        good_body, good_headers = multipart("x.mp3", b"data", ok_fields)
        cases = [
            ("unknown session", *multipart("x.mp3", b"data", with_field("sid", "nope")), "sesión"),
            ("hostile table", *multipart("x.mp3", b"data", with_field("tabla", "../x")), "tabla"),
            ("hostile item", *multipart("x.mp3", b"data", with_field("idx", "..")), "idx"),
            ("hostile type", *multipart("x.mp3", b"data", with_field("tipo", "a/b")), "tipo"),
            ("hostile file name", *multipart("x.mp3", b"data", with_field("FILENAME", "../../evil.php")), "FILENAME"),
            ("backslash file name", *multipart("x.mp3", b"data", with_field("FILENAME", "..\\evil")), "FILENAME"),
            ("no names at all", *multipart("x.mp3", b"data", [("sid", "sid-demo")]), "falta"),
            ("empty file", *multipart("x.mp3", b"", ok_fields), "vacío"),
            ("no file part", good_body.replace(b'name="file"; filename="x.mp3"', b'name="otro"'), good_headers,
             "ningún archivo"),
            ("garbage body", b"\x00\x01 not a form", good_headers, "formulario"),
            ("truncated body", good_body[: len(good_body) // 2], good_headers, "cortado"),
            ("no boundary", good_body, {"Content-Type": "multipart/form-data"}, "separador"),
            ("not multipart", b"a=b", {"Content-Type": "application/x-www-form-urlencoded"}, "multipart"),
        ]
        before = len(self.uploads())
        for name, body, headers, words in cases:
            with self.subTest(name):
                status, _, reply = self.srv.request("POST", "/tools/ulfile.php", body, headers)
                self.assertEqual(status, 200)
                text = reply.decode("utf-8")
                self.assertTrue(text.startswith("ERROR: no se guardó el archivo"), text)
                self.assertIn(words, text)
        self.assertEqual(len(self.uploads()), before)
        self.assertFalse(os.path.exists(os.path.join(self.srv.data, "evil.php")))
        self.assertFalse(os.path.exists(os.path.join(self.srv.data, "uploads", "x")))
        status, _, _ = self.srv.get("/tools/ulfile.php")
        self.assertEqual(status, 405)

    def test_postsave_address_records_its_calls(self):
        p = props(self.srv.get("/tools/props.php?sid=sid-demo&id=1002&sql=prop_editor&r=1")[2])
        address = p["postsave"][len(self.srv.base) - 1:]
        status, _, body = self.srv.get(address, headers={"User-Agent": AGENT_UA, "Cookie": "TERVIOSID=sid-demo"})
        self.assertEqual((status, body), (200, b"OK"))
        call = self.srv.json("/__inspect/postsave")[-1]
        self.assertEqual(call["query"], "tabla=D_EXAMENES&idx=1002")
        self.assertEqual(call["cookies"], {"TERVIOSID": "sid-demo"})
        self.assertEqual(call["user_agent"], AGENT_UA)

    # ---- template, signatures -------------------------------------------------------------------------------

    def test_template_has_placeholders_split_like_word_leaves_them(self):
        _, hdrs, _ = self.srv.get("/tools/props.php?sid=sid-demo&id=1003&sql=prop_editor&r=0.1")
        cookie = {"Cookie": "TERVIOSID=" + cookie_of(hdrs)}
        for path in ("/tools/informe.php?id=0.4417", "//tools/informe.php?id=0.4417"):
            with self.subTest(path):
                status, hdrs, body = self.srv.get(path, headers=cookie)
                self.assertEqual(status, 200)
                self.assertTrue(body.startswith(b"PK"))
                self.assertEqual(self.srv.get(path)[0], 403)  # without the session cookie
                self.assertEqual(self.srv.get(path, headers={"Cookie": "TERVIOSID=sid-expired"})[0], 403)
        z = zipfile.ZipFile(io.BytesIO(body))
        self.assertIsNone(z.testzip())
        document = z.read("word/document.xml").decode()
        header = z.read("word/header1.xml").decode()
        self.assertIn("<w:t>[NOM</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>BRES]</w:t>", document)
        self.assertIn("[FEC</w:t>", header)

        def text_of(xml):
            return "".join(re.findall(r"<w:t(?: [^>]*)?>([^<]*)</w:t>", xml))

        for placeholder in ("[NOMBRES]", "[APELLIDOS]", "[PROCEDIMIENTO]", "[MODALIDAD]", "[EDAD]", "[MEDICO]"):
            self.assertIn(placeholder, text_of(document))
        for split in ("[NOMBRES]", "[APELLIDOS]", "[PROCEDIMIENTO]"):
            self.assertNotIn(split, document)
        self.assertNotIn("[FECHA]", header)
        self.assertIn("[FECHA]", text_of(header))

    def test_signature_list_per_user(self):
        cases = [
            ("sid-demo", "firma_demo|Dr. Demo Pérez Ortega - Médico Radiólogo,"
                         "firma_demo_iniciales|Dr. Demo Pérez (iniciales)"),
            ("sid-ruiz", "firma_ruiz|Dra. Carmen Ruiz Blanco - Radióloga"),
            ("sid-sinfirma", ""),
        ]
        for sid, want in cases:
            with self.subTest(sid):
                status, _, body = self.srv.get(f"/tools/signs.php?sid={sid}&r=1001&a=0.77")
                self.assertEqual((status, body.decode("utf-8")), (200, want))
        self.assertEqual(self.srv.get("/tools/signs.php?sid=nope&r=1001&a=0.1")[0], 403)

    def test_signature_pictures_need_the_session_cookie_and_the_owner(self):
        _, hdrs, _ = self.srv.get("/tools/signs.php?sid=sid-ruiz&r=1001&a=0.5")
        cookie = {"Cookie": "TERVIOSID=" + cookie_of(hdrs)}
        status, hdrs, body = self.srv.get("/firmas/firma_ruiz.gif?&a=0.123", headers=cookie)
        self.assertEqual(status, 200)
        self.assertTrue(body.startswith(b"GIF89a"))
        self.assertEqual(hdrs["content-type"], ["image/gif"])
        cases = [
            ("no cookie", "/firmas/firma_ruiz.gif?&a=1", {}, 403),
            ("unknown session", "/firmas/firma_ruiz.gif?&a=1", {"Cookie": "TERVIOSID=nope"}, 403),
            ("another user's signature", "/firmas/firma_demo.gif?&a=1", cookie, 404),
            ("unknown name", "/firmas/nadie.gif?&a=1", cookie, 404),
            ("path in the name", "/firmas/..%2F..%2Fdevserver.sqlite%00.gif", cookie, 404),
        ]
        for name, path, headers, want in cases:
            with self.subTest(name):
                self.assertEqual(self.srv.get(path, headers=headers)[0], want)

    # ---- sessions, page, inspection, faults -----------------------------------------------------------------

    def test_login_issues_a_fresh_session_and_logout_ends_it(self):
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        status, hdrs, _ = self.srv.request("POST", "/login", "user=demo&password=wrong", form)
        self.assertEqual((status, cookie_of(hdrs)), (303, None))
        self.assertIn("error=1", hdrs["location"][0])

        status, hdrs, _ = self.srv.request("POST", "/login", "user=demo&password=demo", form)
        sid = cookie_of(hdrs)
        self.assertEqual(status, 303)
        self.assertRegex(sid, r"^[0-9a-f]{32}$")
        self.assertEqual(props(self.srv.get(f"/tools/props.php?sid={sid}&id=1001&sql=prop_editor")[2])["sid"], sid)
        _, _, page = self.srv.get("/", headers={"Cookie": "TERVIOSID=" + sid})
        self.assertIn(f'data-sid="{sid}"'.encode(), page)

        self.srv.request("POST", "/logout", "", {"Cookie": "TERVIOSID=" + sid})
        self.assertEqual(self.srv.get(f"/tools/props.php?sid={sid}&id=1001&sql=prop_editor")[2], b"DIE")

    def test_worklist_page_needs_a_session(self):
        _, _, page = self.srv.get("/")
        self.assertIn(b'id="login-form"', page)
        self.assertNotIn("Muñoz".encode(), page)
        status, hdrs, _ = self.srv.get("/?demo=1")
        self.assertEqual((status, cookie_of(hdrs)), (303, "sid-demo"))
        _, _, page = self.srv.get("/", headers={"Cookie": "TERVIOSID=sid-demo"})
        text = page.decode("utf-8")
        for want in ("Muñoz Pérez, María José", "Rodríguez Salas", "Fernández Gil", 'data-command="recorder"',
                     'data-command="editor" data-id="1005"', 'data-server="' + self.srv.base + '"'):
            self.assertIn(want, text)
        self.assertEqual(self.srv.get("/api/uploads")[0], 403)

    def test_requests_are_recorded_for_inspection(self):
        self.srv.request("POST", "/__inspect/clear")
        self.srv.get("/tools/signs.php?sid=sid-demo&r=1001&a=0.25",
                     headers={"User-Agent": AGENT_UA, "Cookie": "TERVIOSID=sid-demo; otra=1"})
        self.srv.get("//tools/informe.php?id=0.5", headers={"User-Agent": AGENT_UA, "Cookie": "TERVIOSID=sid-demo"})
        got = self.srv.json("/__inspect/requests")
        self.assertEqual([(r["method"], r["path"], r["query"]) for r in got],
                         [("GET", "/tools/signs.php", "sid=sid-demo&r=1001&a=0.25"),
                          ("GET", "/tools/informe.php", "id=0.5")])
        self.assertEqual(got[0]["cookies"], {"TERVIOSID": "sid-demo", "otra": "1"})
        self.assertEqual(got[0]["user_agent"], AGENT_UA)

    def test_fault_switches(self):
        dl = "/tools/dlfile.php?sid=sid-demo&idx=1001&tabla=D_EXAMENES&tipo=SND"
        body, headers = multipart("D_EXAMENES.9002.2024.06.01.0.SND.mp3", b"\xffdata", [("sid", "sid-demo")])
        before = len(self.uploads())

        self.srv.get("/__faults?download=error&upload=notok&props=error")
        self.assertEqual(self.srv.get(dl)[0], 500)
        self.assertEqual(self.srv.get("/tools/props.php?sid=sid-demo&id=1001&sql=prop_editor")[0], 500)
        status, _, reply = self.srv.request("POST", "/tools/ulfile.php", body, headers)
        self.assertEqual(status, 200)
        self.assertNotEqual(reply, b"OK")
        self.srv.request("POST", "/__faults?upload=error")
        self.assertEqual(self.srv.request("POST", "/tools/ulfile.php", body, headers)[0], 500)
        self.assertEqual(len(self.uploads()), before)
        self.assertEqual(self.srv.get("/__faults?download=sideways")[0], 400)

        self.srv.get("/__faults?download=none&upload=none&props=none")
        self.assertEqual(self.srv.request("POST", "/tools/ulfile.php", body, headers)[2], b"OK")

    def test_slow_download_trickles_while_other_requests_are_answered(self):
        self.srv.get("/__faults?download=slow&rate=2048")
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.port, timeout=30)
        conn.connect()
        sock = conn.sock  # the response keeps it after http.client lets go of it
        conn.request("GET", "/tools/dlfile.php?sid=sid-demo&idx=1001&tabla=D_EXAMENES&tipo=SND")
        resp = conn.getresponse()
        total = int(resp.getheader("Content-Length"))
        first = resp.read(200)
        self.assertEqual(first[:3], b"ID3")
        # Mid-download, the server still answers, and the body is far from complete.
        status, _, body = self.srv.get("/tools/signs.php?sid=sid-demo&r=1&a=2")
        self.assertEqual(status, 200)
        # The rest trickles: it cannot all be there within a second at 2 KB/s.
        sock.settimeout(1.0)
        with self.assertRaises(TimeoutError):
            resp.read(total - len(first))
        resp.close()  # the user cancels
        conn.close()

        self.srv.get("/__faults?download=slow&rate=1000000")
        status, _, body = self.srv.get("/tools/dlfile.php?sid=sid-demo&idx=1002&tabla=D_EXAMENES&tipo=SND")
        self.assertEqual((status, body[:1]), (200, b"\xff"))


class WithoutTheDevelopmentFlagTest(unittest.TestCase):
    def test_the_helpers_and_the_demo_login_are_off(self):
        srv = DevServer(development="0")
        try:
            for method, path in [("GET", "/__inspect/requests"), ("GET", "/__inspect/uploads"),
                                 ("POST", "/__inspect/clear"), ("GET", "/__faults"), ("GET", "/__faults?props=error")]:
                self.assertEqual(srv.request(method, path)[0], 404, path)
            status, hdrs, page = srv.get("/?demo=1")
            self.assertEqual((status, cookie_of(hdrs)), (200, None))
            self.assertIn(b'id="login-form"', page)
            # The web server's own requests work as always.
            self.assertEqual(srv.get("/tools/props.php?sid=sid-demo&id=1001&sql=prop_editor")[0], 200)
        finally:
            srv.stop()


class SeedTest(unittest.TestCase):
    def test_seed_is_reproducible(self):
        folders = [tempfile.mkdtemp(prefix="seed-"), tempfile.mkdtemp(prefix="seed-")]
        try:
            digests = []
            for folder in folders:
                subprocess.run(["python3", os.path.join(ROOT, "devserver", "seed", "seed.py"), folder], check=True)
                files = {}
                for dirpath, _, names in os.walk(folder):
                    for n in names:
                        if n.startswith("devserver.sqlite"):
                            continue
                        p = os.path.join(dirpath, n)
                        with open(p, "rb") as f:
                            files[os.path.relpath(p, folder)] = hashlib.sha256(f.read()).hexdigest()
                digests.append(files)
            self.assertEqual(digests[0], digests[1])
            self.assertIn("plantilla.docx", digests[0])
            self.assertEqual(sum(1 for k in digests[0] if k.endswith(".mp3")), 4)
        finally:
            for folder in folders:
                shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
