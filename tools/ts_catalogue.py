#!/usr/bin/env python3
"""Writes scopectl's English catalogue as C++ from a Qt Linguist file.

scopectl does not link Qt, so it cannot read the compiled .qm; it gets the finished
translations of the .ts as a sorted table instead (context, source, translation), which
tools/Language.cpp searches. Unfinished entries are left out: their source text shows.

    ts_catalogue.py IN.ts OUT.inc
"""
import sys
import xml.etree.ElementTree as ET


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


def main():
    source, target = sys.argv[1], sys.argv[2]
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
    content = "\n".join(lines) + "\n"
    try:
        with open(target, encoding="utf-8") as f:
            if f.read() == content:
                return
    except OSError:
        pass
    with open(target, "w", encoding="utf-8") as f:
        f.write(content)


if __name__ == "__main__":
    main()
