#!/usr/bin/env python3
"""Checks that the English catalogue covers every text of the window and the core.

    check_catalogue.py --ts translations/scope_en.ts
        [--lupdate LUPDATE --sources LIST_FILE --alias ALIAS]
        [--window-sources DIR...]
        [--scopectl-ts translations/scopectl_zh.ts --scopectl-sources tools]

- Every message of the catalogue has a finished, non-empty translation; none is obsolete.
- A translation keeps the placeholders of its source (%1 … %99), none dropped, none added.
- With --lupdate: the sources (one path a line in LIST_FILE) are extracted again into a copy
  of the catalogue, so a text added to the sources but not to the catalogue fails here.
- With --window-sources: no Chinese string literal in those folders' C++ files (the window's,
  the core's and scopectl's) is left outside tr()/translate()/QT_TRANSLATE_NOOP/SCOPE_TR (no text
  is shown untranslated) unless SCOPE_UNTRANSLATED says it is data (file contents, stdout).
- With --scopectl-ts: scopectl's own messages, English texts in SCOPECTL_TR, each have a
  finished Chinese translation with the same placeholders in that catalogue, which holds no text
  the sources no longer have; and no message of scopectl (say, fail, usage, an error or reason
  it reports) is a bare English literal outside SCOPECTL_TR.
Prints one line per problem and exits 1 when there is one.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# The extraction of SCOPECTL_TR texts lives with the generator of scopectl's tables.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import ts_catalogue  # noqa: E402

PLACEHOLDER = re.compile(r"%(\d{1,2})")
CJK = re.compile(r"[\u3400-\u9fff\uff01-\uff5e]")
MARKERS = ("tr(", "translate(", "QT_TRANSLATE_NOOP(", "QT_TR_NOOP(", "SCOPE_TR(", "SCOPE_TR_NOOP(")
# Data in Chinese that is the same in every language (a recording's header lines, scopectl's stdout).
KEPT = ("SCOPE_UNTRANSLATED(",)


def placeholders(text):
    return sorted(PLACEHOLDER.findall(text or ""))


def catalogue_problems(ts_text, where="catalogue"):
    problems = []
    try:
        root = ET.fromstring(ts_text)
    except ET.ParseError as e:
        return ["%s: not a Linguist file: %s" % (where, e)]
    for context in root.iter("context"):
        name = context.findtext("name", "")
        for message in context.iter("message"):
            source = message.findtext("source", "")
            translation = message.find("translation")
            label = "%s: [%s] %r" % (where, name, source)
            if translation is None:
                problems.append(label + ": no translation")
                continue
            kind = translation.get("type")
            if kind in ("obsolete", "vanished"):
                problems.append(label + ": obsolete entry (run the scope_lupdate target)")
                continue
            if kind == "unfinished" or not (translation.text or "").strip():
                problems.append(label + ": not translated")
                continue
            if placeholders(source) != placeholders(translation.text):
                problems.append("%s: placeholders %s, translation has %s" %
                                (label, placeholders(source), placeholders(translation.text)))
    return problems


def extracted_problems(ts_path, lupdate, sources, alias):
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, os.path.basename(ts_path))
        shutil.copyfile(ts_path, copy)
        listing = os.path.join(tmp, "sources.lst")
        with open(listing, "w", encoding="utf-8") as f:
            f.write("\n".join(sources) + "\n")
        run = subprocess.run([lupdate, "@" + listing, "-no-obsolete", "-locations", "none",
                              "-tr-function-alias", alias, "-ts", copy],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if run.returncode != 0:
            return ["lupdate failed: " + run.stdout.strip()]
        with open(copy, encoding="utf-8") as f:
            return catalogue_problems(f.read(), "sources")


def strip_comments(code):
    # Keeps string literals, drops // and /* */ comments (enough for our sources).
    out, i, n = [], 0, len(code)
    while i < n:
        c = code[i]
        if c == '"' or c == "'":
            j = i + 1
            while j < n and code[j] != c:
                j += 2 if code[j] == "\\" else 1
            out.append(code[i:j + 1])
            i = j + 1
        elif code.startswith("//", i):
            j = code.find("\n", i)
            i = n if j < 0 else j
        elif code.startswith("/*", i):
            j = code.find("*/", i + 2)
            out.append("\n" * code.count("\n", i, n if j < 0 else j))
            i = n if j < 0 else j + 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def literal_problems(path, code):
    problems = []
    code = strip_comments(code)
    for match in re.finditer(r'"((?:[^"\\\n]|\\.)*)"', code):
        if not CJK.search(match.group(1)):
            continue
        # The literal must be the first argument of a marker on its own statement's line(s).
        before = code[max(0, match.start() - 200):match.start()]
        call = before.rstrip()
        marked = any(call.endswith(m) or re.search(re.escape(m) + r'\s*"[^"]*",\s*$', call)
                     for m in MARKERS) or call.endswith(KEPT)
        if not marked:
            line = code.count("\n", 0, match.start()) + 1
            problems.append("%s:%d: untranslated text \"%s\"" % (path, line, match.group(1)))
    return problems


# A literal that is scopectl's message by where it stands: the text of say()/fail()/usage…(),
# or what is put into an error or reason that one of them prints. The command syntax after
# "usage: " is the same in every language.
MESSAGE_SITES = re.compile(
    r'(?:\b(?:say|usage|usageError)\(\s*|\bfail\(\s*[\w:]+\s*,\s*|\breport\(\s*\w+\s*,\s*\w+\s*,\s*'
    r'|\b(?:why|error|problem|missing)\s*=\s*)"((?:[^"\\\n]|\\.)*)"')


def scopectl_message_problems(path, code):
    problems = []
    code = strip_comments(code)
    for match in MESSAGE_SITES.finditer(code):
        text = match.group(1)
        if not re.search(r"[A-Za-z]{2}", text) or text.startswith("usage: "):
            continue
        line = code.count("\n", 0, match.start()) + 1
        problems.append('%s:%d: scopectl message outside SCOPECTL_TR "%s"' % (path, line, text))
    return problems


def scopectl_problems(ts_path, folder):
    with open(ts_path, encoding="utf-8") as f:
        problems = catalogue_problems(f.read(), ts_path)
    translated = ts_catalogue.translations_of(ts_path)
    texts = ts_catalogue.extract(folder)
    for text in texts:
        if text not in translated:
            problems.append("%s: [scopectl] %r: not in the catalogue" % (ts_path, text))
    for text in sorted(set(translated) - set(texts)):
        problems.append("%s: [scopectl] %r: obsolete entry (run the scopectl_lupdate target)" % (ts_path, text))
    for path in ts_catalogue.source_files(folder):
        with open(path, encoding="utf-8") as f:
            problems += scopectl_message_problems(path, f.read())
    return problems


def window_problems(folders):
    problems = []
    for folder in folders:
        for base, _, files in os.walk(folder):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    path = os.path.join(base, name)
                    with open(path, encoding="utf-8") as f:
                        problems += literal_problems(path, f.read())
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ts", required=True)
    parser.add_argument("--lupdate")
    parser.add_argument("--sources")
    parser.add_argument("--alias", default="QT_TRANSLATE_NOOP+=SCOPE_TR,QT_TRANSLATE_NOOP+=SCOPE_TR_NOOP")
    parser.add_argument("--window-sources", nargs="*", default=[])
    parser.add_argument("--scopectl-ts")
    parser.add_argument("--scopectl-sources")
    args = parser.parse_args()
    with open(args.ts, encoding="utf-8") as f:
        problems = catalogue_problems(f.read())
    if args.lupdate and args.sources:
        with open(args.sources, encoding="utf-8") as f:
            sources = [line.strip() for line in f if line.strip()]
        problems += extracted_problems(args.ts, args.lupdate, sources, args.alias)
    problems += window_problems(args.window_sources)
    if args.scopectl_ts and args.scopectl_sources:
        problems += scopectl_problems(args.scopectl_ts, args.scopectl_sources)
    for p in problems:
        print(p)
    if problems:
        print("%d problem(s). New texts: cmake --build build --target scope_lupdate (it also runs "
              "scopectl_lupdate), then translate them in Qt Linguist (linguist %s%s)." %
              (len(problems), args.ts, " " + args.scopectl_ts if args.scopectl_ts else ""))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
