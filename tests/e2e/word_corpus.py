#!/usr/bin/env python3
"""Reads the Word documents of the shared corpus and what the office wrote from them, for the corpus test.

word_corpus.py placeholders <file.docx>...  {file name: [the names of its [PLACEHOLDERS], each once]} as JSON
word_corpus.py filled <checks.json>         checks filled copies against their originals, given as a JSON list
                                            of {"original", "filled", "values": {name: value}}: no placeholder
                                            left, every value where its placeholder was, with the words around
                                            it, in the same kind of part (body, headers and footers, footnotes,
                                            endnotes, comments; text boxes in each); one line per fault, exit
                                            status 1 when there is one
word_corpus.py text <file.docx>...          {file: the body's text, one paragraph a line (text boxes after
                                            their paragraph)} as JSON

Paragraphs are read with their text boxes apart, and the fallback copy that Word writes of each text box
(mc:Fallback) is left out, as is the text of a content control bound to a document property that has a value
(w:dataBinding into docProps/core.xml): Word shows the property's value there, not the text the file keeps.
"""
import json
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
MC_FALLBACK = '{http://schemas.openxmlformats.org/markup-compatibility/2006}Fallback'
PLACEHOLDER = re.compile(r'\[[A-Z0-9_]+\]')
# Characters kept on each side of a placeholder when its surroundings are looked for.
AROUND = 20


def kind_of(part):
    for kind, pattern in (('body', r'word/document\d*\.xml'), ('headers and footers', r'word/(header|footer)\d*\.xml'),
                          ('footnotes', r'word/footnotes\.xml'), ('endnotes', r'word/endnotes\.xml'),
                          ('comments', r'word/comments\.xml')):
        if re.fullmatch(pattern, part):
            return kind
    return None


CORE_PROPERTIES = '{6C3C8BC8-F283-45AE-878A-BAB7291924A1}'


def core_values(z):
    """{local name: text} of the document properties in docProps/core.xml."""
    try:
        root = ET.fromstring(z.read('docProps/core.xml'))
    except KeyError:
        return {}
    return {e.tag.split('}')[-1]: (e.text or '').strip() for e in root}


class Reader:
    def __init__(self, core):
        self.core = core

    def left_out(self, element):
        if element.tag == MC_FALLBACK:
            return True
        if element.tag != W + 'sdt':
            return False
        binding = element.find(f'{W}sdtPr/{W}dataBinding')
        if binding is None or binding.get(W + 'storeItemID', '').upper() != CORE_PROPERTIES:
            return False
        name = re.sub(r'\[\d+\]$', '', binding.get(W + 'xpath', '').split('/')[-1]).split(':')[-1]
        return bool(self.core.get(name))

    def paragraphs_of(self, element, out):
        """Appends the text of every paragraph under `element` to `out`, a text box's paragraphs apart."""
        for child in element:
            if self.left_out(child):
                continue
            if child.tag == W + 'p':
                text = []
                self.collect(child, text, out)
                out.append(''.join(text))
            else:
                self.paragraphs_of(child, out)

    def collect(self, element, text, out):
        for child in element:
            if self.left_out(child):
                continue
            if child.tag == W + 'txbxContent':
                self.paragraphs_of(child, out)
            elif child.tag == W + 't':
                text.append(child.text or '')
            else:
                self.collect(child, text, out)


def paragraphs(path):
    """{kind: [paragraph text, ...]} of a .docx."""
    found = {}
    with zipfile.ZipFile(path) as z:
        reader = Reader(core_values(z))
        for name in sorted(z.namelist()):
            kind = kind_of(name)
            if kind:
                reader.paragraphs_of(ET.fromstring(z.read(name)), found.setdefault(kind, []))
    return found


def placeholders_of(path):
    names = []
    for texts in paragraphs(path).values():
        for text in texts:
            for found in PLACEHOLDER.findall(text):
                if found[1:-1] not in names:
                    names.append(found[1:-1])
    return names


def faults_of(original, result, values):
    before, after = paragraphs(original), paragraphs(result)
    faults = []
    for kind, texts in after.items():
        for text in texts:
            for left in PLACEHOLDER.findall(text):
                if left[1:-1] in values:
                    faults.append(f'{kind}: {left} left in "{text}"')
    for kind, texts in before.items():
        written = after.get(kind, [])
        for text in texts:
            if not PLACEHOLDER.search(text):
                continue
            # The paragraph as it must come out, and where each value lands in it.
            expected, spans, at = '', [], 0
            for m in PLACEHOLDER.finditer(text):
                expected += text[at:m.start()]
                value = values.get(m.group()[1:-1], m.group())
                spans.append((len(expected), len(expected) + len(value)))
                expected += value
                at = m.end()
            expected += text[at:]
            for start, end in spans:
                around = expected[max(0, start - AROUND):end + AROUND]
                if not any(around in candidate for candidate in written):
                    faults.append(f'{kind}: "{around}" missing (from "{text}")')
    return faults


def filled(checks_file):
    faults = []
    for check in json.load(open(checks_file, encoding='utf-8')):
        name = check['original'].rsplit('/', 1)[-1]
        faults += [f'{name}: {fault}' for fault in faults_of(check['original'], check['filled'], check['values'])]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == 'placeholders':
        print(json.dumps({path.rsplit('/', 1)[-1]: placeholders_of(path) for path in sys.argv[2:]}))
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == 'filled':
        return filled(sys.argv[2])
    if len(sys.argv) >= 3 and sys.argv[1] == 'text':
        print(json.dumps({path: '\n'.join(paragraphs(path).get('body', [])) for path in sys.argv[2:]}))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main())
