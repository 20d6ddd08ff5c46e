#!/usr/bin/env python3
"""Builds a fresh data folder for the development server.

    seed.py DATA_DIR

Everything is deterministic: the same script gives the same database, documents and media. Spoken
dictations (espeak-ng + lame) and signature pictures (ImageMagick) are slow to make, so they are kept in a
cache folder keyed by this script's content: $TERVIO_DEVSERVER_CACHE, else $XDG_CACHE_HOME/tervio-devserver,
else ~/.cache/tervio-devserver.
"""

import hashlib
import io
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
TABLE = "D_EXAMENES"

# Fixed times keep the seed reproducible (2024-05-17 08:00 UTC and later).
SEED_TIME = 1715932800

# ---------------------------------------------------------------------------------------------------------------
# Seed data. Identifiers are text on the wire; patients and exams use separate ranges so they are never confused.

USERS = [
    # login, password, USUARIO, nombres, apellidos, signatures [(name, label)]
    ("demo", "demo", "7", "Demo", "Pérez Ortega",
     [("firma_demo", "Dr. Demo Pérez Ortega - Médico Radiólogo"),
      ("firma_demo_iniciales", "Dr. Demo Pérez (iniciales)")]),
    ("ruiz", "ruiz", "12", "Carmen", "Ruiz Blanco",
     [("firma_ruiz", "Dra. Carmen Ruiz Blanco - Radióloga")]),
    ("sinfirma", "sinfirma", "15", "Pedro", "Sánchez Mora", []),
]

# Fixed sessions for tests and the demo: sid, login, expires (None = never).
SESSIONS = [
    ("sid-demo", "demo", None),
    ("sid-ruiz", "ruiz", None),
    ("sid-sinfirma", "sinfirma", None),
    ("sid-expired", "demo", SEED_TIME - 3600),
]

PATIENTS = [
    # id, nombres, apellidos, sexo, edad, servicio, historia, bloqueado
    ("501", "María José", "Muñoz Pérez", "F", "45", "Emergencia", "HC-004512", False),
    ("502", "José Antonio", "Rodríguez Salas", "M", "62", "Hospitalización", "HC-017733", False),
    ("503", "Ana", "Ruiz", "F", "38", "Consulta externa", "HC-020019", False),
    ("504", "Luis", "Fernández Gil", "M", "71", "UCI", "HC-000871", True),
]

EXAMS = [
    # id, patient, fecha, procedimiento, modalidad, protect, postsave
    ("1001", "501", "2024-05-17", "RX TÓRAX PA Y LATERAL", "CR", False, True),
    ("1002", "501", "2024-05-17", "ECOGRAFÍA ABDOMINAL", "US", False, True),
    ("1003", "501", "2024-05-17", "TC DE CRÁNEO SIN CONTRASTE", "CT", False, True),
    ("1004", "502", "2024-05-16", "RM DE RODILLA DERECHA", "MR", False, True),
    ("1005", "503", "2024-05-15", "MAMOGRAFÍA BILATERAL", "MG", True, True),
    ("1006", "503", "2024-05-15", "RX DE MANO IZQUIERDA", "CR", False, False),
    ("1007", "504", "2024-05-17", "RX DE TÓRAX PORTÁTIL", "CR", False, True),
]

# Stored dictations: exam -> (spoken text, with an ID3v2 tag). One carries a tag so both ways of starting an
# MP3 (tag "ID3" or a frame's 0xFF) are served.
DICTATIONS = {
    "1001": ("Radiografía de tórax. Índice cardiotorácico normal. Senos costofrénicos libres. "
             "No se observan infiltrados.", True),
    "1002": ("Ecografía abdominal. Hígado de tamaño y ecogenicidad normales. Vesícula sin cálculos.", False),
    "1005": ("Mamografía bilateral. Mamas de densidad heterogénea. Sin lesiones sospechosas.", False),
    "1007": ("Radiografía portátil de tórax. Catéter venoso central con punta en la vena cava superior.", False),
}

# Stored reports: exam -> "docx" (built here) or "doc" (the Word 97 fixture).
REPORTS = {"1001": "docx", "1004": "doc", "1005": "docx"}

# ---------------------------------------------------------------------------------------------------------------
# Word documents, written by hand so they are small and byte-for-byte reproducible.

W_NS = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')

CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>
{header}<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>
</Types>"""

HEADER_TYPE = ('<Override PartName="/word/header1.xml" '
               'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>\n')

ROOT_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>
</Relationships>"""

DOC_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>
{header}</Relationships>"""

HEADER_REL = ('<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" '
              'Target="header1.xml"/>\n')

STYLES = f"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:styles {W_NS}>
<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/><w:sz w:val="22"/>
<w:lang w:val="es-ES"/></w:rPr></w:rPrDefault></w:docDefaults>
<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>
</w:styles>"""

CORE = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<dc:title>{title}</dc:title><dc:creator>Servicio de Radiología</dc:creator>
<dcterms:created xsi:type="dcterms:W3CDTF">2024-05-01T08:00:00Z</dcterms:created>
</cp:coreProperties>"""

# Letter page with the margins of the program's blank report.
SECT = ('<w:sectPr>{header}<w:pgSz w:w="12240" w:h="15840"/>'
        '<w:pgMar w:top="1417" w:right="1701" w:bottom="1417" w:left="1701" w:header="708" w:footer="708" '
        'w:gutter="0"/></w:sectPr>')


def xml_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def run(text, bold=False):
    props = "<w:rPr><w:b/></w:rPr>" if bold else ""
    return f'<w:r>{props}<w:t xml:space="preserve">{xml_text(text)}</w:t></w:r>'


def para(*runs, center=False):
    ppr = '<w:pPr><w:jc w:val="center"/></w:pPr>' if center else ""
    return f"<w:p>{ppr}{''.join(runs)}</w:p>"


def cell(*runs):
    return '<w:tc><w:tcPr><w:tcW w:w="2900" w:type="dxa"/></w:tcPr>' + para(*runs) + "</w:tc>"


def table(*cells):
    borders = "".join(f'<w:{side} w:val="single" w:sz="4" w:space="0" w:color="808080"/>'
                      for side in ("top", "left", "bottom", "right", "insideH", "insideV"))
    grid = '<w:gridCol w:w="2900"/>' * len(cells)
    return (f'<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/><w:tblBorders>{borders}</w:tblBorders></w:tblPr>'
            f'<w:tblGrid>{grid}</w:tblGrid><w:tr>{"".join(cells)}</w:tr></w:tbl>')


def docx_bytes(body_paragraphs, title, header_paragraphs=None):
    has_header = header_paragraphs is not None
    header_ref = '<w:headerReference w:type="default" r:id="rId2"/>' if has_header else ""
    document = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document {W_NS}><w:body>'
                + "".join(body_paragraphs) + SECT.format(header=header_ref) + "</w:body></w:document>")
    files = [
        ("[Content_Types].xml", CONTENT_TYPES.format(header=HEADER_TYPE if has_header else "")),
        ("_rels/.rels", ROOT_RELS),
        ("docProps/core.xml", CORE.format(title=xml_text(title))),
        ("word/document.xml", document),
        ("word/styles.xml", STYLES),
        ("word/_rels/document.xml.rels", DOC_RELS.format(header=HEADER_REL if has_header else "")),
    ]
    if has_header:
        files.append(("word/header1.xml", f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                                          f'<w:hdr {W_NS}>' + "".join(header_paragraphs) + "</w:hdr>"))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, text.encode("utf-8"))
    return out.getvalue()


def template_docx():
    """The report template. Placeholders are split over formatting runs (and spelling marks) the way Word
    leaves them after editing, three sit in a table and two in the page header, one of them in lower case."""
    bold = "<w:rPr><w:b/></w:rPr>"
    spell_start, spell_end = '<w:proofErr w:type="spellStart"/>', '<w:proofErr w:type="spellEnd"/>'
    header = [
        para(run("SERVICIO DE RADIOLOGÍA E IMÁGENES", bold=True), center=True),
        para(run("Fecha: "), '<w:r><w:t>[FEC</w:t></w:r><w:r><w:t>HA]</w:t></w:r>',
             run("    Historia: "), run("[historia]")),
    ]
    body = [
        para(run("INFORME RADIOLÓGICO", bold=True), center=True),
        para(run("Paciente: ", bold=True),
             f'<w:r><w:t>[NOM</w:t></w:r><w:r>{bold}<w:t>BRES]</w:t></w:r>',
             run(" "),
             f'{spell_start}<w:r><w:t>[APE</w:t></w:r><w:r><w:t>LLI</w:t></w:r><w:r>{bold}<w:t>DOS]</w:t></w:r>'
             f'{spell_end}'),
        table(cell(run("Sexo: ", bold=True), run("[SEXO]")),
              cell(run("Edad: ", bold=True), '<w:r><w:t>[ED</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>AD]</w:t></w:r>',
                   run(" años")),
              cell(run("Servicio: ", bold=True), run("[SERVICIO]"))),
        para(run("Estudio: ", bold=True),
             f'{spell_start}<w:r><w:t>[PROCEDI</w:t></w:r>{spell_end}<w:r><w:t>MIENTO]</w:t></w:r>',
             run(" ("), f'<w:r>{bold}<w:t>[MODALIDAD]</w:t></w:r>', run(")")),
        para(),
        para(run("Hallazgos:", bold=True)),
        para(),
        para(run("Conclusión:", bold=True)),
        para(),
        para(run("Médico radiólogo: [MEDICO]")),
    ]
    return docx_bytes(body, "Plantilla de informe", header)


def report_docx(patient, exam, user):
    _, nombres, apellidos, sexo, edad, servicio, historia, _ = patient
    body = [
        para(run("INFORME RADIOLÓGICO", bold=True), center=True),
        para(run("Paciente: ", bold=True), run(f"{nombres} {apellidos}".upper())),
        para(run("Sexo: ", bold=True), run(sexo), run("    Edad: ", bold=True), run(f"{edad} años"),
             run("    Historia: ", bold=True), run(historia)),
        para(run("Estudio: ", bold=True), run(f"{exam[3]} ({exam[4]})"), run("    Fecha: ", bold=True),
             run(exam[2])),
        para(run("Hallazgos:", bold=True)),
        para(run("Estudio sin alteraciones significativas. Informe guardado anteriormente en el sistema.")),
        para(run(f"Médico radiólogo: {user[3]} {user[4]}")),
    ]
    return docx_bytes(body, f"Informe {exam[0]}")


# ---------------------------------------------------------------------------------------------------------------
# Media made by outside tools, cached.

def cache_root():
    if os.environ.get("TERVIO_DEVSERVER_CACHE"):
        return os.environ["TERVIO_DEVSERVER_CACHE"]
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "tervio-devserver")


def tool(*args):
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_dictation(text, tagged, target, work):
    wav = os.path.join(work, "speech.wav")
    tool("espeak-ng", "-v", "es-419", "-s", "150", "-w", wav, text)
    tags = ["--add-id3v2", "--tt", "Dictado", "--ta", "Tervio"] if tagged else []
    # The recorder's own upload format: 11025 Hz mono, 32 kbit/s.
    tool("lame", "--quiet", "-m", "m", "-b", "32", "--resample", "11.025", *tags, wav, target)


def make_signature(label, target, variant):
    # A pen stroke drawn as curves, with the signer's name printed below it.
    strokes = [
        "bezier 20,70 60,10 90,95 130,40 160,5 180,90 220,50",
        "bezier 200,55 240,20 260,80 300,45 320,30 330,60 345,40",
    ] if variant == 0 else ["bezier 40,75 80,15 120,95 170,45 200,20 230,80 280,35"]
    args = ["convert", "-size", "360x120", "xc:white", "-fill", "none", "-stroke", "#10206a", "-strokewidth", "3"]
    for s in strokes:
        args += ["-draw", s]
    args += ["-stroke", "none", "-fill", "#333333", "-font", "DejaVu-Sans", "-pointsize", "14",
             "-gravity", "south", "-annotate", "+0+6", label, "+dither", "-colors", "16", f"gif:{target}"]
    tool(*args)


def media_folder():
    """The folder of generated media for this version of the script, made once."""
    with open(os.path.abspath(__file__), "rb") as f:
        key = hashlib.sha256(f.read()).hexdigest()[:16]
    folder = os.path.join(cache_root(), key)
    if os.path.isfile(os.path.join(folder, "complete")):
        return folder
    os.makedirs(cache_root(), exist_ok=True)
    work = tempfile.mkdtemp(prefix="media-", dir=cache_root())
    try:
        for exam, (text, tagged) in sorted(DICTATIONS.items()):
            make_dictation(text, tagged, os.path.join(work, f"dictado-{exam}.mp3"), work)
        variant = 0
        for user in USERS:
            for name, label in user[5]:
                make_signature(label.split(" - ")[0], os.path.join(work, f"{name}.gif"), variant % 2)
                variant += 1
        os.remove(os.path.join(work, "speech.wav"))
        open(os.path.join(work, "complete"), "w").close()
        try:
            os.rename(work, folder)
        except OSError:
            # Another seed finished the same folder first.
            shutil.rmtree(work, ignore_errors=True)
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise
    return folder


# ---------------------------------------------------------------------------------------------------------------

SCHEMA = """
CREATE TABLE users (login TEXT PRIMARY KEY, password_hash TEXT NOT NULL, usuario TEXT NOT NULL,
                    nombres TEXT NOT NULL, apellidos TEXT NOT NULL);
CREATE TABLE signatures (login TEXT NOT NULL, name TEXT NOT NULL, label TEXT NOT NULL, position INTEGER NOT NULL);
CREATE TABLE sessions (sid TEXT PRIMARY KEY, login TEXT NOT NULL, created_at INTEGER NOT NULL,
                       expires_at INTEGER);
CREATE TABLE patients (id TEXT PRIMARY KEY, nombres TEXT, apellidos TEXT, sexo TEXT, edad TEXT, servicio TEXT,
                       historia TEXT, bloqueado INTEGER NOT NULL, position INTEGER NOT NULL);
CREATE TABLE exams (id TEXT PRIMARY KEY, patient_id TEXT NOT NULL, fecha TEXT, procedimiento TEXT,
                    modalidad TEXT, protect INTEGER NOT NULL, postsave INTEGER NOT NULL, position INTEGER NOT NULL);
CREATE TABLE uploads (id INTEGER PRIMARY KEY AUTOINCREMENT, tabla TEXT NOT NULL, idx TEXT NOT NULL,
                      tipo TEXT NOT NULL, filename TEXT NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL,
                      sha256 TEXT NOT NULL, fields TEXT NOT NULL, file_part TEXT NOT NULL,
                      received_at INTEGER NOT NULL, seeded INTEGER NOT NULL);
CREATE INDEX uploads_item ON uploads (tabla, idx, tipo);
CREATE TABLE requests (id INTEGER PRIMARY KEY AUTOINCREMENT, method TEXT, path TEXT, query TEXT, cookies TEXT,
                       user_agent TEXT, at REAL);
CREATE TABLE postsave_calls (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, query TEXT, cookies TEXT,
                             user_agent TEXT, at REAL);
"""

PBKDF2_ROUNDS = 20000


def password_hash(login, password):
    # A fixed salt per account keeps the seed reproducible; this is demo data, not a user store.
    salt = hashlib.sha256(("tervio-devserver:" + login).encode()).hexdigest()[:32]
    digest = hashlib.pbkdf2_hmac("sha256", password.encode(), salt.encode(), PBKDF2_ROUNDS).hex()
    return f"pbkdf2_sha256${PBKDF2_ROUNDS}${salt}${digest}"


def store(data_dir, db, idx, tipo, filename, content, fields, at):
    rel = os.path.join("uploads", TABLE, idx, tipo, filename)
    path = os.path.join(data_dir, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)
    db.execute("INSERT INTO uploads (tabla, idx, tipo, filename, path, size, sha256, fields, file_part, "
               "received_at, seeded) VALUES (?,?,?,?,?,?,?,?,?,?,1)",
               (TABLE, idx, tipo, filename, rel, len(content), hashlib.sha256(content).hexdigest(),
                json.dumps(fields, ensure_ascii=False),
                json.dumps({"name": "file", "filename": filename, "content_type": "application/octet-stream"}),
                at))


def seed(data_dir):
    media = media_folder()
    os.makedirs(data_dir, exist_ok=True)
    if os.path.exists(os.path.join(data_dir, "devserver.sqlite")):
        sys.exit(f"seed: {data_dir} already holds a database; give an empty folder")
    for sub in ("uploads", "firmas"):
        os.makedirs(os.path.join(data_dir, sub), exist_ok=True)

    db = sqlite3.connect(os.path.join(data_dir, "devserver.sqlite"))
    db.execute("PRAGMA journal_mode=WAL")
    db.executescript(SCHEMA)
    for login, password, usuario, nombres, apellidos, signs in USERS:
        db.execute("INSERT INTO users VALUES (?,?,?,?,?)",
                   (login, password_hash(login, password), usuario, nombres, apellidos))
        for pos, (name, label) in enumerate(signs):
            db.execute("INSERT INTO signatures VALUES (?,?,?,?)", (login, name, label, pos))
            shutil.copyfile(os.path.join(media, f"{name}.gif"), os.path.join(data_dir, "firmas", f"{name}.gif"))
    for sid, login, expires in SESSIONS:
        db.execute("INSERT INTO sessions VALUES (?,?,?,?)", (sid, login, SEED_TIME - 7200, expires))
    for pos, p in enumerate(PATIENTS):
        db.execute("INSERT INTO patients VALUES (?,?,?,?,?,?,?,?,?)", (*p[:7], int(p[7]), pos))
    for pos, e in enumerate(EXAMS):
        db.execute("INSERT INTO exams VALUES (?,?,?,?,?,?,?,?)", (*e[:5], int(e[5]), int(e[6]), pos))

    patients = {p[0]: p for p in PATIENTS}
    exams = {e[0]: e for e in EXAMS}
    demo = USERS[0]
    at = SEED_TIME
    for exam_id, (text, _) in sorted(DICTATIONS.items()):
        with open(os.path.join(media, f"dictado-{exam_id}.mp3"), "rb") as f:
            content = f.read()
        day = exams[exam_id][2].replace("-", ".")
        filename = f"{TABLE}.{exam_id}.{day}.0.SND.mp3"
        fields = [["tabla", TABLE], ["tipo", "SND"], ["ID_M_USUARIO", demo[2]], ["sid", "sid-demo"],
                  ["idx", exam_id], ["FILENAME", filename], ["onsave", "camb_dictado"]]
        store(data_dir, db, exam_id, "SND", filename, content, fields, at)
        at += 60
    for exam_id, kind in sorted(REPORTS.items()):
        exam = exams[exam_id]
        if kind == "doc":
            with open(os.path.join(FIXTURES, "informe-previo.doc"), "rb") as f:
                content = f.read()
        else:
            content = report_docx(patients[exam[1]], exam, demo)
        filename = f"{TABLE}.{exam_id}.{exam[2].replace('-', '.')}.0.RTF.{kind}"
        fields = [["id", exam_id], ["sid", "sid-demo"], ["tabla", TABLE], ["ID_M_USUARIO", demo[2]],
                  ["firma", "0"], ["onsave", "camb_transcrito"]]
        store(data_dir, db, exam_id, "RTF", filename, content, fields, at)
        at += 60
    db.commit()
    db.close()

    with open(os.path.join(data_dir, "plantilla.docx"), "wb") as f:
        f.write(template_docx())
    with open(os.path.join(data_dir, "faults.json"), "w") as f:
        json.dump({"download": "none", "upload": "none", "props": "none"}, f)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: seed.py DATA_DIR")
    seed(sys.argv[1])
