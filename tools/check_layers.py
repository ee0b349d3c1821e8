#!/usr/bin/env python3
"""Checks that no source file includes a header of a higher layer.

The layers, low to high (a file may include its own layer or lower ones):
  1 platform/ (with platform/registry/ and platform/ui/), include/portolan/
  2 base/, crypto/
  3 templates/
  4 config/
  5 server/, fibers/
  6 ssl/
  7 http/, services/, tags/ (with tags/odbc/)
  8 program/, admin/, app/
tests/, bench/ and fuzz/ may include anything and are not checked. Outside platform/ a file
includes no system or library header (<...>) other than the C and C++ standard library's: the
operating system, SQLite, Boost, PAM, libsodium, unixODBC and Qt are reached through platform/,
and Qt's headers only from platform/ui/.

Usage: check_layers.py [--root DIR] [--graph] [--self-test]
Exits 1 and names each include that runs against the order; with --graph it also prints the
folder-to-folder include graph (each edge with its count and the two layers). --self-test
checks the checker on a small tree of its own (includes upwards, sideways and down, and
system headers inside and outside platform/).
"""

import argparse
import contextlib
import io
import os
import re
import sys
import tempfile

# Top-level folder -> layer. Each top-level folder is one layer; the longest matching prefix
# wins.
LAYERS = {
    "include": 1,  # the C headers for module authors: no includes of their own
    "platform": 1,
    "base": 2,
    "crypto": 2,
    "templates": 3,
    "config": 4,
    "server": 5,
    "fibers": 5,
    "ssl": 6,
    "http": 7,
    "services": 7,
    "tags": 7,
    "program": 8,
    "admin": 8,
    "app": 8,
}
UNCHECKED = ("tests", "bench", "fuzz", "build", ".git", "tools", "examples")
SOURCE_SUFFIXES = (".h", ".cc", ".cpp", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')
# The standard library headers any layer may include.
STANDARD_HEADERS = set("""
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
condition_variable coroutine deque exception execution expected filesystem format forward_list
fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator latch
limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue
random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
sstream stack stdexcept stop_token streambuf string string_view syncstream system_error thread
tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant
vector version
cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
assert.h ctype.h errno.h float.h inttypes.h limits.h locale.h math.h setjmp.h signal.h
stdarg.h stddef.h stdint.h stdio.h stdlib.h string.h time.h wchar.h wctype.h
""".split())


def folder_of(path):
    """The layer folder a repository-relative path belongs to, or None if it has none."""
    best = None
    for prefix in LAYERS:
        if path == prefix or path.startswith(prefix + "/"):
            if best is None or len(prefix) > len(best):
                best = prefix
    return best


def display_folder(path):
    """The folder shown in the graph: the file's own directory (platform/ui, not platform)."""
    return os.path.dirname(path) or "."


def scan(root):
    """Yields (source, line number, included path, system) for every include under root."""
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        if rel_dir == ".":
            dirnames[:] = [d for d in dirnames if d not in UNCHECKED and not d.startswith("build")]
            continue
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            rel = os.path.normpath(os.path.join(rel_dir, name))
            with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    system = SYSTEM_INCLUDE.match(line)
                    if system:
                        yield rel, number, system.group(1), True
                        continue
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    # A bare name is a header beside the source.
                    if "/" not in target and os.path.exists(os.path.join(dirpath, target)):
                        target = os.path.normpath(os.path.join(rel_dir, target))
                    yield rel, number, target, False


def check(root, graph):
    """Prints the findings for the tree at root; returns the exit status."""
    violations = []
    unknown = []
    edges = {}
    for source, number, target, system in scan(root):
        source_folder = folder_of(source)
        if source_folder is None:
            unknown.append(f"{source}: not in a layer folder")
            continue
        if system:
            if source_folder != "platform" and target not in STANDARD_HEADERS:
                violations.append(f"{source}:{number}: includes <{target}> "
                                  f"(outside platform/ only the standard library's headers)")
            elif target.startswith("Q") and not source.startswith("platform/ui/"):
                violations.append(f"{source}:{number}: includes <{target}> "
                                  f"(Qt only in platform/ui/)")
            continue
        target_folder = folder_of(target)
        if target_folder is None:
            if os.path.exists(os.path.join(root, target)):
                unknown.append(f"{source}:{number}: includes {target}, which is in no layer folder")
            continue
        key = (display_folder(source), display_folder(target))
        edges[key] = edges.get(key, 0) + 1
        if LAYERS[target_folder] > LAYERS[source_folder]:
            violations.append(
                f"{source}:{number}: includes {target} "
                f"(layer {LAYERS[source_folder]} {source_folder}/ may not include "
                f"layer {LAYERS[target_folder]} {target_folder}/)")

    if graph:
        print("folder include graph (from -> to: includes; layers):")
        for (source, target), count in sorted(edges.items()):
            if source == target:
                continue
            print(f"  {source:16} -> {target:18} {count:4}   "
                  f"({LAYERS[folder_of(source + '/x')]} -> {LAYERS[folder_of(target + '/x')]})")

    for line in unknown + violations:
        print(line, file=sys.stderr)
    if violations or unknown:
        print(f"check_layers: {len(violations)} include(s) against the layer order, "
              f"{len(unknown)} file(s) outside the layer folders", file=sys.stderr)
        return 1
    print("check_layers: every include follows the layer order")
    return 0


def self_test():
    """Runs check() on a small tree: it must name exactly the includes that go upwards and the
    library header outside platform/."""
    files = {
        "server/server.cc": '#include "base/lock.h"\n#include "http/request.h"\n',
        "base/lock.h": '#include "platform/types.h"\n#include <mutex>\n',
        "platform/socket.h": '#include <sys/socket.h>\n',
        "platform/ui/window.cc": '#include <QWidget>\n',
        "platform/registry/view.cc": '#include <QString>\n',
        "config/store.cc": '#include <sqlite3.h>\n',
        "tags/tag.cc": '#include "server/server.h"\n#include "templates/value.h"\n',
        "templates/value.h": '#include "tags/tag.h"\n',
        "http/request.h": '#include "server/server.h"\n',
        "tests/server/any_test.cc": '#include "app/main.h"\n',
    }
    expected = ["server/server.cc:2: includes http/request.h",
                "templates/value.h:1: includes tags/tag.h",
                "config/store.cc:1: includes <sqlite3.h>",
                "platform/registry/view.cc:1: includes <QString>"]
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors), contextlib.redirect_stdout(io.StringIO()):
            status = check(root, graph=True)
    found = [line for line in errors.getvalue().splitlines() if ": includes " in line]
    ok = status == 1 and len(found) == len(expected) and all(
        any(line.startswith(e) for line in found) for e in expected)
    print("check_layers self-test: " + ("passed" if ok else "FAILED"))
    if not ok:
        print(errors.getvalue(), file=sys.stderr)
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--graph", action="store_true", help="print the folder include graph")
    parser.add_argument("--self-test", action="store_true", help="check the checker")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    return check(os.path.abspath(args.root), args.graph)


if __name__ == "__main__":
    sys.exit(main())
