#!/usr/bin/python3
"""Seed folders for fuzz_xlsx and fuzz_xlsb.

usage: ooxml_seeds.py CORPUS_FILES_DIR OUT_DIR
Writes OUT_DIR/xlsx and OUT_DIR/xlsb: every small workbook of the corpus as it is (the
fuzzers read inputs starting with "PK" as whole files), the parts of each one joined in
the fuzzers' part format (sheet, shared strings, styles, workbook, separated by
"\\n@@\\n"), and a few hand-made sheets covering every cell kind.
"""
import os
import struct
import sys
import zipfile

SEP = b"\n@@\n"
LIMIT = 64 * 1024

HANDMADE_XLSX = [
    b'<worksheet><dimension ref="A1:C3"/><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c>'
    b'<c r="B1" s="1"><v>44197.5</v></c><c r="C1" t="b"><v>1</v></c></row><row><c t="e"><v>#N/A</v></c>'
    b'<c t="inlineStr"><is><r><t xml:space="preserve"> a </t></r><rPh><t>x</t></rPh></is></c>'
    b'<c t="str"><f>A1</f><v>x&amp;y_x000D_</v></c><c t="d"><v>2021-01-01T10:00:00</v></c></row>'
    b'</sheetData></worksheet>' + SEP +
    b'<sst><si><t>one</t></si><si><r><t>t</t></r><r><t>wo</t></r></si><si><t><![CDATA[<3>]]></t></si></sst>' + SEP +
    b'<styleSheet><numFmts><numFmt numFmtId="164" formatCode="[h]:mm"/></numFmts><cellXfs><xf numFmtId="0"/>'
    b'<xf numFmtId="14"/><xf numFmtId="164"/></cellXfs></styleSheet>',
    b'<x:worksheet xmlns:x="urn:x"><x:sheetData><x:row><x:c><x:v>1</x:v></x:c><x:c r="XFD1"><x:v>2</x:v></x:c>'
    b'</x:row></x:sheetData></x:worksheet>',
]


def rec(t, payload=b""):
    out = bytearray()
    for _ in range(2):
        b = t & 0x7F
        t >>= 7
        out.append(b | (0x80 if t else 0))
        if not t:
            break
    n = len(payload)
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            break
    return bytes(out) + payload


def wide(s):
    return len(s).to_bytes(4, "little") + s.encode("utf-16-le")


def u32(v):
    return v.to_bytes(4, "little")


HANDMADE_XLSB = [
    rec(0x81) + rec(0x94, u32(0) + u32(3) + u32(0) + u32(4)) + rec(0x91) + rec(0, u32(0) + bytes(13)) +
    rec(2, u32(0) + u32(1) + u32((7 << 2) | 2)) + rec(5, u32(1) + u32(0) + struct.pack("<d", 1.5)) +
    rec(7, u32(2) + u32(0) + u32(0)) + rec(6, u32(3) + u32(0) + wide("text")) + rec(0x0D, u32(0) + u32(9 << 2 | 3)) +
    rec(3, u32(5) + u32(0) + b"\x2a") + rec(4, u32(6) + u32(0) + b"\x01") + rec(0x92) + rec(0x82) + SEP +
    rec(0x9F, u32(1) + u32(1)) + rec(0x13, b"\x00" + wide("shared")) + rec(0xA0) + SEP +
    rec(0x269, u32(2)) + rec(0x2F, b"\x00\x00\x00\x00" + bytes(12)) + rec(0x2F, b"\x00\x00\x0e\x00" + bytes(12)) +
    rec(0x26A),
]


def main():
    src, out = sys.argv[1], sys.argv[2]
    for kind in ("xlsx", "xlsb"):
        os.makedirs(os.path.join(out, kind), exist_ok=True)
    n = 0
    for root, _, files in os.walk(src):
        for name in sorted(files):
            low = name.lower()
            kind = "xlsb" if low.endswith(".xlsb") else "xlsx" if low.endswith((".xlsx", ".xlsm")) else None
            if not kind:
                continue
            path = os.path.join(root, name)
            if os.path.getsize(path) <= 256 * 1024:
                with open(path, "rb") as f:
                    data = f.read()
                with open(os.path.join(out, kind, "file_%03d" % n), "wb") as f:
                    f.write(data)
            try:
                z = zipfile.ZipFile(path)
                names = {i.filename.lower(): i.filename for i in z.infolist()}
                ext = ".bin" if kind == "xlsb" else ".xml"
                sheet = next((names[k] for k in sorted(names) if k.startswith("xl/worksheets/sheet") and k.endswith(ext)),
                             None)
                if sheet:
                    parts = [z.read(sheet)[:LIMIT]]
                    for p in ("xl/sharedstrings" + ext, "xl/styles" + ext, "xl/workbook" + ext):
                        parts.append(z.read(names[p])[:LIMIT] if p in names else b"")
                    with open(os.path.join(out, kind, "parts_%03d" % n), "wb") as f:
                        f.write(SEP.join(parts))
            except Exception:
                pass
            n += 1
    for i, seed in enumerate(HANDMADE_XLSX):
        with open(os.path.join(out, "xlsx", "handmade_%d" % i), "wb") as f:
            f.write(seed)
    for i, seed in enumerate(HANDMADE_XLSB):
        with open(os.path.join(out, "xlsb", "handmade_%d" % i), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main()
