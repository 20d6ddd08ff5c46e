#!/usr/bin/env python3
"""Reads what the office wrote, for the office tests.

office_checks.py part <file.docx> <part-regex>   the first zip part whose name matches, as text
office_checks.py images <file.pdf>              one line per picture drawn: page x y width height page-width
                                                page-height (points, origin at the page's bottom left)
office_checks.py filled <file.docx> <corpus.json> <name>
                                                checks a filled corpus template: no placeholder left in any part,
                                                each value in the runs of its placeholder's first colour; prints
                                                one line per fault, exit status 1 when there is one
"""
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


def main():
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
