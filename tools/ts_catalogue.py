#!/usr/bin/env python3
"""scopectl's catalogues as C++ tables, and its own messages' catalogue kept up to date.

scopectl does not link Qt, so it cannot read a compiled .qm; it gets the finished translations
of a .ts as a sorted table instead (context, source, translation), which tools/Language.cpp
searches. Unfinished entries are left out: their source text shows.

    ts_catalogue.py IN.ts OUT.inc          the table of IN.ts
    ts_catalogue.py --update TS DIR        TS gets every SCOPECTL_TR text of DIR's C++ files:
                                           new ones unfinished, texts gone from DIR dropped

scopectl writes its messages in English inside SCOPECTL_TR("…"); their Chinese translations are
in translations/scopectl_zh.ts under the one context "scopectl".
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

MESSAGE_CONTEXT = "scopectl"
MARKER = "SCOPECTL_TR("
LITERAL = re.compile(r'\s*"((?:[^"\\\n]|\\.)*)"')
ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "'": "'", "?": "?"}


def c_string(text):
    out = []
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 32 <= byte < 127 and ch != "?":
            out.append(ch)
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def unescape(body):
    out, i = [], 0
    while i < len(body):
        if body[i] == "\\" and i + 1 < len(body):
            out.append(ESCAPES.get(body[i + 1], body[i + 1]))
            i += 2
        else:
            out.append(body[i])
            i += 1
    return "".join(out)


def marked_texts(code):
    """The texts of SCOPECTL_TR calls in code, in order; adjacent literals are joined."""
    texts = []
    start = 0
    while True:
        at = code.find(MARKER, start)
        if at < 0:
            return texts
        pos = at + len(MARKER)
        parts = []
        while True:
            m = LITERAL.match(code, pos)
            if not m:
                break
            parts.append(unescape(m.group(1)))
            pos = m.end()
        if parts:
            texts.append("".join(parts))
        start = pos


def source_files(folder):
    for base, _, files in sorted(os.walk(folder)):
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                yield os.path.join(base, name)


def extract(folder):
    """Every marked text of folder's C++ files, once, in the order they first appear."""
    seen, texts = set(), []
    for path in source_files(folder):
        with open(path, encoding="utf-8") as f:
            for text in marked_texts(f.read()):
                if text not in seen:
                    seen.add(text)
                    texts.append(text)
    return texts


def translations_of(ts_path):
    """{source: translation element} of the message context."""
    found = {}
    for context in ET.parse(ts_path).getroot().iter("context"):
        if context.findtext("name", "") == MESSAGE_CONTEXT:
            for message in context.iter("message"):
                found[message.findtext("source", "")] = message.find("translation")
    return found


def xml_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def update(ts_path, folder):
    known = translations_of(ts_path) if os.path.exists(ts_path) else {}
    lines = ['<?xml version="1.0" encoding="utf-8"?>', "<!DOCTYPE TS>",
             '<TS version="2.1" language="zh_CN" sourcelanguage="en">', "<context>",
             "    <name>%s</name>" % MESSAGE_CONTEXT]
    added = 0
    for text in extract(folder):
        old = known.get(text)
        lines.append("    <message>")
        lines.append("        <source>%s</source>" % xml_text(text))
        if old is not None and old.text and old.get("type") not in ("unfinished", "obsolete", "vanished"):
            lines.append("        <translation>%s</translation>" % xml_text(old.text))
        else:
            draft = old.text if old is not None and old.text else ""
            lines.append('        <translation type="unfinished">%s</translation>' % xml_text(draft))
            added += 1
        lines.append("    </message>")
    lines += ["</context>", "</TS>"]
    with open(ts_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print("%s: %d text(s) to translate" % (ts_path, added))


def write_table(source, target):
    rows = []
    for context in ET.parse(source).getroot().iter("context"):
        name = context.findtext("name", "")
        for message in context.iter("message"):
            translation = message.find("translation")
            if translation is None or translation.get("type") in ("unfinished", "obsolete", "vanished"):
                continue
            if translation.text:
                rows.append((name.encode(), message.findtext("source", "").encode(), translation.text))
    rows.sort(key=lambda r: (r[0], r[1]))
    lines = ["// Generated from %s by tools/ts_catalogue.py; do not edit." % source.rsplit("/", 1)[-1]]
    for context, text, translation in rows:
        lines.append("{%s, %s, %s}," % (c_string(context.decode()), c_string(text.decode()), c_string(translation)))
    if not rows:
        lines.append('{"", "", ""},')
    content = "\n".join(lines) + "\n"
    try:
        with open(target, encoding="utf-8") as f:
            if f.read() == content:
                return
    except OSError:
        pass
    with open(target, "w", encoding="utf-8") as f:
        f.write(content)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--update":
        update(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3:
        write_table(sys.argv[1], sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
