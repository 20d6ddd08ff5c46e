#!/usr/bin/env python3
"""Reads what the office wrote, for the office tests.

office_checks.py part <file.docx> <part-regex>   the first zip part whose name matches, as text
office_checks.py images <file.pdf>              one line per picture drawn: page x y width height page-width
                                                page-height (points, origin at the page's bottom left)
office_checks.py filled <file.docx> <corpus.json> <name>
                                                checks a filled corpus template: no placeholder left in any part,
                                                each value in the runs of its placeholder's first colour; prints
                                                one line per fault, exit status 1 when there is one
office_checks.py protection-hash <password> <salt-base64> <spin-count>
                                                the w:hash Word writes for comments-only protection with
                                                SHA-512 (ECMA-376: the legacy password key, its bytes in reverse
                                                order as upper-case hex in UTF-16LE, hashed with the salt, then
                                                rehashed spin-count times with the iteration appended), base64
"""
import base64
import hashlib
import json
import re
import sys
import zipfile
import zlib


def part(path, pattern):
    with zipfile.ZipFile(path) as z:
        for name in sorted(z.namelist()):
            if re.fullmatch(pattern, name):
                sys.stdout.write(z.read(name).decode('utf-8'))
                return 0
    return 1


def objects(data):
    found = {}
    for m in re.finditer(rb'(\d+) 0 obj(.*?)endobj', data, re.S):
        found[int(m.group(1))] = m.group(2)
    return found


def stream_of(body):
    m = re.search(rb'stream\r?\n(.*?)\r?\nendstream', body, re.S)
    if not m:
        return b''
    raw = m.group(1)
    if b'/FlateDecode' in body.split(b'stream', 1)[0]:
        try:
            return zlib.decompress(raw)
        except zlib.error:
            return zlib.decompressobj().decompress(raw)
    return raw


def images(path):
    data = open(path, 'rb').read()
    objs = objects(data)
    pages = []
    for num in sorted(objs):
        body = objs[num]
        if re.search(rb'/Type\s*/Page\b', body):
            pages.append(body)
    number = re.compile(rb'(-?[\d.]+)')
    for index, body in enumerate(pages, start=1):
        box = [float(v) for v in number.findall(re.search(rb'/MediaBox\s*\[([^\]]*)\]', body).group(1))]
        contents = re.search(rb'/Contents\s*(\d+) 0 R', body)
        if not contents:
            continue
        text = stream_of(objs[int(contents.group(1))]).decode('latin-1')
        # Track the graphics state: q/Q push and pop, "a b c d e f cm" concatenates.
        stack, ctm = [], [1.0, 0.0, 0.0, 1.0, 0.0, 0.0]
        for token in re.finditer(r'(q|Q)(?=\s)|((?:-?[\d.]+\s+){6})cm|(/\S+)\s+Do', text):
            if token.group(1) == 'q':
                stack.append(list(ctm))
            elif token.group(1) == 'Q':
                ctm = stack.pop() if stack else [1.0, 0.0, 0.0, 1.0, 0.0, 0.0]
            elif token.group(2):
                a, b, c, d, e, f = (float(v) for v in token.group(2).split())
                A, B, C, D, E, F = ctm
                ctm = [a * A + b * C, a * B + b * D, c * A + d * C, c * B + d * D, e * A + f * C + E,
                       e * B + f * D + F]
            elif token.group(3):
                a, b, c, d, e, f = ctm
                print(f'{index} {e:.2f} {f:.2f} {a:.2f} {d:.2f} {box[2] - box[0]:.2f} {box[3] - box[1]:.2f}')
    return 0


def filled(path, corpus, name):
    index = json.load(open(corpus, encoding='utf-8'))
    values = index['values']
    faults = []
    with zipfile.ZipFile(path) as z:
        # A frame is written twice (DrawingML and its VML fallback): only the first counts.
        parts = {n: re.sub(r'<mc:Fallback>.*?</mc:Fallback>', '', z.read(n).decode('utf-8'), flags=re.S)
                 for n in z.namelist() if re.fullmatch(r'word/(document|header\d*|footer\d*)\.xml', n)}
    texts = {n: ''.join(re.findall(r'<w:t(?: [^>]*)?>([^<]*)</w:t>', x)) for n, x in parts.items()}
    unescape = [('&lt;', '<'), ('&gt;', '>'), ('&quot;', '"'), ('&apos;', "'"), ('&amp;', '&')]

    def plain(text):
        for a, b in unescape:
            text = text.replace(a, b)
        return text

    for part_name, text in texts.items():
        for left in re.findall(r'\[[A-Za-z_]+\]', plain(text)):
            if left.upper()[1:-1] in values:
                faults.append(f'{part_name}: {left} left')
    for placeholder in index['files'][name]:
        colour, value = placeholder['colour'], values[placeholder['name']]
        # A header the office writes for each section carries its own copy: every copy must hold the value.
        copies = []
        for xml in parts.values():
            runs = ''
            for run in re.findall(r'<w:r>(?:(?!</w:r>).)*</w:r>|<w:r [^>]*>(?:(?!</w:r>).)*</w:r>', xml, re.S):
                if re.search(rf'<w:color w:val="{colour}"', run, re.I):
                    runs += plain(''.join(re.findall(r'<w:t(?: [^>]*)?>([^<]*)</w:t>', run)))
            if runs:
                copies.append(runs)
        if not copies or any(copy != value for copy in copies):
            faults.append(f'{placeholder["place"]} {placeholder["name"]} ({colour}): {copies!r} instead of {value!r}')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


INITIAL_CODE = [0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E, 0x1872, 0xE139, 0xD40F, 0x84F9,
                0x280C, 0xA96A, 0x4EC3]
ENCRYPTION_MATRIX = [
    [0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09], [0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7, 0x9DCF, 0x2BBF],
    [0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0], [0x0375, 0x06EA, 0x0DD4, 0x1BA8, 0x3750, 0x6EA0, 0xDD40],
    [0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5], [0x6F45, 0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A],
    [0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9], [0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68, 0xF6D0],
    [0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC], [0x45A0, 0x8B40, 0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10],
    [0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168], [0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C],
    [0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD], [0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC],
    [0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4]]


def legacy_key(password):
    data = bytes((ord(c) & 0xFF) or (ord(c) >> 8) for c in password[:15])
    if not data:
        return 0
    high = INITIAL_CODE[len(data) - 1]
    for i, byte in enumerate(data):
        row = ENCRYPTION_MATRIX[15 - len(data) + i]
        for bit in range(7):
            if byte & (1 << bit):
                high ^= row[bit]
    low = 0
    for byte in reversed(data):
        low = (((low >> 14) & 1) | ((low << 1) & 0x7FFF)) ^ byte
    low = (((low >> 14) & 1) | ((low << 1) & 0x7FFF)) ^ len(data) ^ 0xCE4B
    return (high << 16) | low


def protection_hash(password, salt_base64, spin_count):
    key = legacy_key(password).to_bytes(4, 'little').hex().upper().encode('utf-16-le')
    digest = hashlib.sha512(base64.b64decode(salt_base64) + key).digest()
    for i in range(int(spin_count)):
        digest = hashlib.sha512(digest + i.to_bytes(4, 'little')).digest()
    print(base64.b64encode(digest).decode())
    return 0


def main():
    if len(sys.argv) == 5 and sys.argv[1] == 'protection-hash':
        return protection_hash(sys.argv[2], sys.argv[3], sys.argv[4])
    if len(sys.argv) == 5 and sys.argv[1] == 'filled':
        return filled(sys.argv[2], sys.argv[3], sys.argv[4])
    if len(sys.argv) == 4 and sys.argv[1] == 'part':
        return part(sys.argv[2], sys.argv[3])
    if len(sys.argv) == 3 and sys.argv[1] == 'images':
        return images(sys.argv[2])
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main())
