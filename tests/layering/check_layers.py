#!/usr/bin/env python3
"""Checks the include graph of src/ against the layer order.

A folder includes only folders below it; folders of one rank do not include each other. Only
platform/ includes the operating system's headers (POSIX, Linux, Windows, libudev, OpenSSL). Qt code
lives only in views/, app/ and a subsystem's ui/ subfolder: every other source (the core) includes
no Qt header and nothing from views/, app/ or a ui/ folder. A ui/ folder sits above every core
folder and below app/; it may include views/ and its own subsystem's ui/ folder.

Usage: check_layers.py SRC_DIR. Prints one line per violation; exit status 1 when there is one.
"""

import pathlib
import re
import sys

# The layer order, lowest first; folders on one line share a rank. Written here only.
LAYERS = [
    ["support"],
    ["platform"],
    ["protocol"],
    ["links"],
    ["model"],
    ["record"],
    ["tabs"],
    ["analysis"],
    ["firmware", "cloud", "logging", "interop", "session"],
    ["views"],
    ["app"],
]
QT_FOLDERS = {"views", "app"}

# Known edges kept until the work that removes them lands: (from folder, to folder). None now.
KNOWN_EXCEPTIONS: set = set()

# The one folder that may include the operating system's headers.
OS_FOLDER = "platform"
# Sources outside platform/ that still include an OS header until their facility moves there:
# paths inside src/. Each entry that no longer needs it is reported.
OS_HEADER_PENDING: set = set()

RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
UI_RANK = RANK["views"] + 0.5

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.MULTILINE)
QT_HEADER = re.compile(r"^(Q[A-Z]\w*|Qt\w*/.*|qt\w*/.*|q\w+\.h)$")
# The operating system's headers: POSIX and Linux (C++'s own <csignal>, <cerrno>, <ctime> are not
# among them), Windows, and the system libraries that only the platform layer wraps.
OS_HEADER = re.compile(
    r"^(unistd|fcntl|termios|poll|pty|dirent|pwd|grp|signal|netdb|ifaddrs|dlfcn|spawn|syslog|libudev"
    r"|sys/.*|netinet/.*|arpa/.*|net/.*|linux/.*|openssl/.*"
    r"|windows|winsock2?|ws2tcpip|mstcpip|mswsock|iphlpapi|setupapi|cfgmgr32|bcrypt|winioctl|dbt|devguid|initguid|io|direct"
    r"|conio|process|shlobj|shellapi|knownfolders)(\.h)?$",
    re.IGNORECASE,
)
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".cxx"}


def unit_of(parts):
    """The layer unit of a path inside src/: (folder, is_ui) or None when outside any folder."""
    if len(parts) < 2:
        return None
    return parts[0], len(parts) > 2 and parts[1] == "ui"


def rank_of(unit):
    folder, is_ui = unit
    return UI_RANK if is_ui else RANK.get(folder)


def is_core(unit):
    folder, is_ui = unit
    return not is_ui and folder not in QT_FOLDERS


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.DOTALL)
    return re.sub(r"//[^\n]*", "", text)


def check(src):
    """The violations under src, and the known exceptions that nothing needed."""
    src = pathlib.Path(src)
    problems = []
    used_exceptions = set()
    pending_used = set()
    for path in sorted(p for p in src.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file()):
        rel = path.relative_to(src)
        unit = unit_of(rel.parts)
        if unit is None:
            problems.append(f"{rel}: outside any layer folder")
            continue
        if rank_of(unit) is None:
            problems.append(f"{rel}: folder {unit[0]}/ is not in the layer order (tests/layering/check_layers.py)")
            continue
        text = strip_comments(path.read_text(encoding="utf-8", errors="replace"))
        for match in INCLUDE.finditer(text):
            bracket, target = match.group(1), match.group(2)
            line = text.count("\n", 0, match.start()) + 1
            where = f"{rel}:{line}"
            if bracket == "<":
                if unit[0] != OS_FOLDER and OS_HEADER.match(target):
                    if rel.as_posix() in OS_HEADER_PENDING:
                        pending_used.add(rel.as_posix())
                    else:
                        problems.append(f"{where}: includes the system header <{target}> (only platform/ may)")
                    continue
                if is_core(unit) and QT_HEADER.match(target):
                    problems.append(f"{where}: core source includes the Qt header <{target}>")
                continue
            parts = pathlib.PurePosixPath(target).parts
            if len(parts) < 2 or parts[0] not in RANK:
                continue  # a file beside it, or not one of src/'s folders
            to = unit_of(parts) or (parts[0], False)
            if to[0] == unit[0] and (to[1] == unit[1] or unit[1]):
                continue  # within its folder, or a ui/ folder using its own subsystem
            if is_core(unit) and not is_core(to):
                problems.append(f"{where}: core source includes {target} (Qt layer)")
                continue
            if rank_of(to) < rank_of(unit):
                continue
            if (unit[0], to[0]) in KNOWN_EXCEPTIONS and not unit[1] and not to[1]:
                used_exceptions.add((unit[0], to[0]))
                continue
            kind = "a folder of the same rank" if rank_of(to) == rank_of(unit) else "a higher folder"
            problems.append(f"{where}: {'/'.join(rel.parts[:2 if unit[1] else 1])}/ includes {target}, {kind}")
    unused = KNOWN_EXCEPTIONS - used_exceptions
    unused |= {(path, "system header") for path in OS_HEADER_PENDING - pending_used if (src / path).exists()}
    return problems, unused


def main(argv):
    if len(argv) != 2:
        print("usage: check_layers.py SRC_DIR", file=sys.stderr)
        return 2
    if not pathlib.Path(argv[1]).is_dir():
        print(f"check_layers.py: no folder {argv[1]}", file=sys.stderr)
        return 2
    problems, unused = check(argv[1])
    for edge in sorted(unused):
        print(f"note: the known exception {edge[0]} -> {edge[1]} is no longer needed: remove it")
    for p in problems:
        print(p)
    order = " -> ".join(", ".join(f) for f in LAYERS)
    if problems:
        print(f"{len(problems)} include(s) break the layer order: {order}")
        return 1
    print(f"layers hold: {order}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
