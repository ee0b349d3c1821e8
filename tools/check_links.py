#!/usr/bin/env python3
"""Checks that no layer library calls into a library above it.

Each layer is one static library that links only the libraries below it (CMakeLists.txt), so
an executable built from them fails to link where a lower layer calls a higher one. The linker
says so only where the call's object file is pulled in; this check says it for every object:
each symbol a library leaves undefined must be defined in the library itself, in one it links
(directly or through those), or in none of the layer libraries at all (the C and C++ runtime,
SQLite, Qt and the like).

Usage: check_links.py [--nm NM] [--graph] LIB=ARCHIVE[:DEP,DEP...] ...
       check_links.py --self-test [--cc CC] [--nm NM]
Exits 1 and names each symbol a library takes from a library it does not link; --graph also
prints which library takes symbols from which (with their count); with --self-test it builds two small archives of its own, one calling up into the other, and checks
that exactly that call is named.
"""

import argparse
import os
import subprocess
import sys
import tempfile

# nm's letters for a symbol a file defines (weak and unique ones included).
DEFINED = set("TDBRVWiuGS")
# The C++ runtime's replaceable allocation functions (operator new and delete): the program
# replaces them once (base/thread_heap.cc, every block recording its heap), and every library
# calls them whoever defines them.
REPLACEABLE = ("_Znw", "_Zna", "_Zdl", "_Zda")


def symbols(nm, archive):
    """(defined, undefined) symbol sets of one static library."""
    out = subprocess.run([nm, "--format=posix", "--no-sort", archive], check=True,
                         capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        fields = line.split()
        # "archive[member]:" headers and blank lines carry no symbol.
        if len(fields) < 2 or line.endswith(":"):
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        elif kind in DEFINED:
            defined.add(name)
    return defined, undefined - defined


def demangle(names):
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), check=True,
                             capture_output=True, text=True).stdout
        return out.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return list(names)


def check(libraries, nm, graph=False):
    """libraries: name -> (archive, [direct deps]). Prints the findings; returns the status."""
    tables = {name: symbols(nm, archive) for name, (archive, _) in libraries.items()}

    def reachable(name, seen=None):
        seen = set() if seen is None else seen
        for dep in libraries[name][1]:
            if dep in libraries and dep not in seen:
                seen.add(dep)
                reachable(dep, seen)
        return seen

    owners = {}
    for name, (defined, _) in tables.items():
        for symbol in defined:
            owners.setdefault(symbol, set()).add(name)

    findings = []
    uses = {}
    for name in libraries:
        allowed = reachable(name) | {name}
        for symbol in sorted(tables[name][1]):
            if symbol.startswith(REPLACEABLE):
                continue
            where = owners.get(symbol)
            if where and not where & allowed:
                findings.append((name, symbol, sorted(where)))
            for owner in where or ():
                uses[(name, owner)] = uses.get((name, owner), 0) + 1

    if graph:
        print("library graph (from -> to: symbols taken):")
        for (source, target), count in sorted(uses.items()):
            print(f"  {source:20} -> {target:20} {count:5}")

    readable = demangle([symbol for _, symbol, _ in findings])
    for (name, _, where), text in zip(findings, readable):
        print(f"{name} calls {text}, defined in {', '.join(where)}, which it does not link",
              file=sys.stderr)
    if findings:
        print(f"check_links: {len(findings)} call(s) against the layer order", file=sys.stderr)
        return 1
    print(f"check_links: {len(libraries)} libraries, every call goes down the layers")
    return 0


def parse(specs):
    libraries = {}
    for spec in specs:
        name, _, rest = spec.partition("=")
        archive, _, deps = rest.partition(":")
        libraries[name] = (archive, [d for d in deps.split(",") if d])
    return libraries


def self_test(cc, nm):
    """Two archives: low (layer 1) calls high (layer 2), which links low. The check must name
    that call and nothing else."""
    sources = {
        "low.c": "int high_entry(void);\nint low_entry(void) { return 1; }\n"
                 "int low_calls_up(void) { return high_entry(); }\n",
        "high.c": "int low_entry(void);\nint high_entry(void) { return low_entry() + 1; }\n"
                  "int puts(const char*);\nint high_prints(void) { return puts(\"x\"); }\n",
    }
    with tempfile.TemporaryDirectory() as root:
        archives = {}
        for source, text in sources.items():
            base = os.path.splitext(source)[0]
            path = os.path.join(root, source)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            subprocess.run([cc, "-c", path, "-o", os.path.join(root, base + ".o")], check=True)
            archives[base] = os.path.join(root, "lib" + base + ".a")
            subprocess.run(["ar", "rcs", archives[base], os.path.join(root, base + ".o")],
                           check=True)
        libraries = {"low": (archives["low"], []), "high": (archives["high"], ["low"])}
        import contextlib
        import io
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors), contextlib.redirect_stdout(io.StringIO()):
            status = check(libraries, nm)
    lines = [line for line in errors.getvalue().splitlines() if " calls " in line]
    ok = status == 1 and len(lines) == 1 and lines[0].startswith("low calls high_entry")
    print("check_links self-test: " + ("passed" if ok else "FAILED"))
    if not ok:
        print(errors.getvalue(), file=sys.stderr)
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--cc", default="cc")
    parser.add_argument("--graph", action="store_true", help="print the library graph")
    parser.add_argument("--self-test", action="store_true", help="check the checker")
    parser.add_argument("libraries", nargs="*", metavar="LIB=ARCHIVE[:DEPS]")
    args = parser.parse_args()
    if args.self_test:
        return self_test(args.cc, args.nm)
    if not args.libraries:
        parser.error("no libraries named")
    return check(parse(args.libraries), args.nm, args.graph)


if __name__ == "__main__":
    sys.exit(main())
