#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus (tests/fuzz/corpus) from the
command texts of the scanner and interpreter tests, plus the hand-written
scripts in tests/fuzz/scripts.  Each seed is a script for fuzz_commands
(see fuzz_commands.cpp): the host variables that the test file sets up,
as @v lines, then one command.  Run it again after those tests change;
the corpus is kept in the repository so that nothing needs Python to
replay it."""
import hashlib
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
sources = ["tests/unit/scan_test.cpp", "tests/seam/interp_test.cpp"]

LITERAL = r'"((?:[^"\\\n]|\\.)*)"'


def decode(text):
    out, i = bytearray(), 0
    simple = {'n': 10, 't': 9, 'r': 13, 'v': 11, 'f': 12, '0': 0, '\\': 92, '"': 34, "'": 39}
    while i < len(text):
        c = text[i]
        if c != '\\':
            out += c.encode('latin-1')
            i += 1
            continue
        e = text[i + 1]
        if e == 'x':
            m = re.match(r'[0-9a-fA-F]+', text[i + 2:])
            out.append(int(m.group(0), 16) & 0xff)
            i += 2 + len(m.group(0))
        else:
            out.append(simple.get(e, ord(e)))
            i += 2
    return bytes(out)


def commands(source):
    # The first string of a table row, and the argument of begin(...).
    found = []
    for m in re.finditer(r'\{\s*' + LITERAL, source):
        found.append(m.group(1))
    for m in re.finditer(r'begin\(\s*' + LITERAL, source):
        found.append(m.group(1))
    # Adjacent literals ("a" "b") are one string in C++.
    return [decode(re.sub(r'"\s*"', '', f)) for f in found]


def host_vars(source):
    lines = []
    for m in re.finditer(r'host\.put\(\s*' + LITERAL + r'\s*,\s*' + LITERAL + r'\s*\)', source):
        lines.append(b'@v ' + decode(m.group(1)) + b' ' + decode(m.group(2)))
    return lines


def main():
    out = os.path.join(here, "corpus")
    os.makedirs(out, exist_ok=True)
    seeds = set()
    for rel in sources:
        source = open(os.path.join(root, rel), encoding='latin-1').read()
        prelude = host_vars(source)
        for c in commands(source):
            if b'\n' in c:
                c = c.replace(b'\n', b' ')
            seeds.add(b'\n'.join(prelude + [c]) + b'\n')
    scripts = os.path.join(here, "scripts")
    for name in sorted(os.listdir(scripts)):
        seeds.add(open(os.path.join(scripts, name), 'rb').read())
    for s in sorted(seeds):
        name = "seed-" + hashlib.sha1(s).hexdigest()[:16]
        with open(os.path.join(out, name), 'wb') as f:
            f.write(s)
    print("%d seeds in %s" % (len(seeds), out), file=sys.stderr)


main()
