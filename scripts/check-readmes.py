#!/usr/bin/env python3
"""check-readmes.py - every name that a part's README gives must exist.

    check-readmes.py [--root DIR] [README ...]

Without READMEs, every README.md below DIR (the repository, by default
the folder above this script) is checked, the top-level one excepted; the
top-level README must link each of them.  What is checked, in the spans
written in backquotes outside fenced code blocks:

  make T ...         T is a target of the Makefile
  Suite.Test         a GoogleTest case TEST(Suite, Test) or TEST_F(...)
  record.field       when record is a struct of the code, field is one of
                     its members (record->field too)
  name()             name followed by "(" somewhere in the code
  a/b/c, file.cpp    a path (from the README's folder or the top; * is a
                     wildcard), or a file of that name anywhere
  any other word     it occurs in the code, a file name or a folder name;
                     PREFIX_... may stand for any name that starts so,
                     and a capital stand-in (hli_do_NAME) for any part

"The code" is every file of the tree but the READMEs themselves (*.md),
the build trees (build*), the fuzz inputs and this checker with its test,
so a name that only READMEs still mention fails.  Plainly no names are
skipped: words of small letters alone or of capitals alone (SQL types and
keywords, prose) unless they start with a prefix of the project (tarv,
hli, cli, tsh, sqlite, pg),
words of one character, spans that hold a URI, a ":" or "=" inside a word
(sqlite:app.db), or start with "/", "~" or "$", and paths spelled with a
stand-in in capitals (engine_NAME.cpp, BUILD/x.log) or in a build tree.
Relative links [text](path#anchor) must reach a file and, for a .md file,
a heading of that anchor.

Where a README places names in a file, the file holds them:

  | `a.h`, `a.cpp` | ... `f()` ... |   a table row whose first cell names
                                       files: every function of the row,
                                       and every name with a prefix of the
                                       project (hli_, CLI_, tsh_, tarv...),
                                       occurs in one of the files the row
                                       names
  `f()` (`a.h`)                        a name followed by a file in
                                       parentheses: the file holds it

A part README's "What it must never depend on:" holds against the
includes of the part's own files (each #include "..." of a .c, .cpp or .h
below the README's folder): each part named before the first "." or ":"
(the client library, retrieval, the statement and cursor commands, any
engine, the library's insides, the test build, the command interface
above it, anything of ours; other words are not checked) is included by no file of the part, but for the headers that the
paragraph names in backquotes.

Exit status 0 when every name is found, 1 (each missing name on standard
error, as README:LINE) otherwise, 2 for a usage error.
"""
import fnmatch
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP_DIRS = {".git", "corpus", "found", "__pycache__", ".pytest_cache"}
SKIP_FILES = {os.path.join("scripts", "check-readmes.py"),
              os.path.join("tests", "readmes", "check_readmes_test.sh")}
CODE_EXT = ("cpp", "h", "c", "sh", "py", "md", "txt", "list", "cmake", "def",
            "map", "1", "3", "tsql", "expected", "dict", "toml", "in", "pc",
            "png", "pre", "post")
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def skipped_dir(rel):
    first = rel.split(os.sep)[0]
    return first.startswith("build") or os.path.basename(rel) in SKIP_DIRS


def walk(root):
    """(relative path, is_dir) of every file and folder of the tree."""
    for top, dirs, files in os.walk(root):
        rel_top = os.path.relpath(top, root)
        dirs[:] = sorted(d for d in dirs
                         if not skipped_dir(os.path.normpath(os.path.join(rel_top, d))))
        for d in dirs:
            yield os.path.normpath(os.path.join(rel_top, d)), True
        for f in sorted(files):
            yield os.path.normpath(os.path.join(rel_top, f)), False


class Tree:
    def __init__(self, root):
        self.root = root
        self.paths = set()
        self.basenames = set()
        self.words = set()
        self.texts = {}  # relative path -> text, code files only
        for rel, is_dir in walk(root):
            self.paths.add(rel)
            name = os.path.basename(rel)
            self.basenames.add(name)
            self.words.update(WORD.findall(name))
            if is_dir or rel.endswith(".md") or rel in SKIP_FILES or rel.endswith(".png"):
                continue
            try:
                with open(os.path.join(root, rel), "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if b"\0" in data[:4096]:
                continue
            text = data.decode("utf-8", "replace")
            self.texts[rel] = text
            self.words.update(WORD.findall(text))
        self.code = "\n".join(self.texts.values())
        self.calls = set(re.findall(r"([A-Za-z_]\w*)\s*\(", self.code))
        self.tests = set()
        for p, t in self.texts.items():
            if p.startswith("tests" + os.sep):
                self.tests.update(re.findall(r"\bTEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)", t))
        self.targets = set()
        makefile = self.texts.get("Makefile", "")
        for m in re.finditer(r"^([A-Za-z0-9_.-]+(?:[ \t]+[A-Za-z0-9_.-]+)*)[ \t]*:(?!=)",
                             makefile, re.M):
            self.targets.update(m.group(1).split())
        self.structs = {}
        for m in re.finditer(r"\bstruct\s+(?:alignas\([^)]*\)\s+)?([A-Za-z_]\w*)\s*(?::[^{;]*)?\{",
                             self.code):
            body = self.braced(self.code, m.end() - 1)
            self.structs.setdefault(m.group(1), []).append(body)

    @staticmethod
    def braced(text, at):
        depth = 0
        for i in range(at, len(text)):
            if text[i] == "{":
                depth += 1
            elif text[i] == "}":
                depth -= 1
                if depth == 0:
                    return text[at:i + 1]
        return text[at:]

    def path_exists(self, base, path):
        path = path.rstrip("/")
        while path.startswith("./"):
            path = path[2:]
        for start in (base, "."):
            candidate = os.path.normpath(os.path.join(start, path))
            if candidate.startswith(".."):
                continue
            if "*" in candidate or "?" in candidate:
                if any(fnmatch.fnmatchcase(p, candidate) for p in self.paths):
                    return True
            elif candidate in self.paths or os.path.exists(os.path.join(self.root, candidate)):
                return True
        return False


def github_anchor(heading):
    slug = heading.strip().lower()
    slug = re.sub(r"[^\w\- ]", "", slug)
    return slug.replace(" ", "-")


def spans(text):
    """(line, span) of the backquoted spans outside fenced code blocks."""
    kept = []
    fenced = False
    for line in text.split("\n"):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            kept.append("")
            continue
        kept.append("" if fenced else line)
    body = "\n".join(kept)
    for m in re.finditer(r"(`+)(.+?)\1", body, re.S):
        yield body.count("\n", 0, m.start()) + 1, m.group(2).strip()


def is_example(token):
    return ("://" in token or token.startswith(("/", "~", "$")) or
            re.search(r"\w[:=?@%<>]|[:=?@%<>]\w", token) is not None)


def placeholder(token):
    """A path or file name spelled with a stand-in (engine_NAME.cpp,
    BUILD/pg-test): not a name of the tree."""
    return any(w != "README" for w in re.findall(r"(?<![A-Za-z])[A-Z]{2,}(?![A-Za-z])", token))


def stand_in(name):
    """A pattern for a name spelled with a capital stand-in (hli_do_NAME:
    any name of the code that fills it in), else the name itself."""
    if not re.search(r"[a-z]", name) or not placeholder(name):
        return name
    return re.sub(r"(?<![A-Za-z])[A-Z]{2,}(?![A-Za-z])", lambda _: r"\w+", name)


def name_like(word):
    """Words that are names of the code rather than words of SQL or
    prose: they hold "_" or a digit, mix capital and small letters, or
    start with one of the project's prefixes.  A word of small letters
    alone or of capitals alone (a field in prose, FLOAT, COMMIT) is not
    checked, unless written as a function or a record's field."""
    return (not re.fullmatch(r"[a-z]+|[A-Z]+", word) or
            word.startswith(("tarv", "hli", "cli", "tsh", "sqlite", "pg")))


def check_path(tree, readme_dir, token):
    """None when token is no path; else the list of what is missing."""
    bare = token.strip(".,;()[]'\"")
    if not ("/" in bare or re.fullmatch(r"[\w.*-]+\.(%s)" % "|".join(CODE_EXT), bare)):
        return None
    if bare.startswith("build") or bare in ("/", ".") or placeholder(bare):
        return []
    if tree.path_exists(readme_dir, bare):
        return []
    if "/" not in bare:
        if bare in tree.basenames:
            return []
        if "*" in bare and any(fnmatch.fnmatchcase(b, bare) for b in tree.basenames):
            return []
        return ["file %s" % bare]
    return ["path %s" % bare]


def check_span(tree, readme_dir, span):
    """What in the span does not exist: a list of texts."""
    missing = []
    words = span.split()
    if not words:
        return missing
    if words[0] == "make":
        for w in words[1:]:
            if "=" in w or w.startswith("-"):
                continue
            if w not in tree.targets:
                missing.append("make target %s" % w)
        return missing
    if len(words) == 1 and not is_example(span):
        found = check_path(tree, readme_dir, span)
        if found is not None:
            return found
        m = re.fullmatch(r"([A-Za-z_]\w*)\.([A-Z]\w*)", span)
        if m:
            if (m.group(1), m.group(2)) not in tree.tests:
                missing.append("test %s" % span)
            return missing
        m = re.fullmatch(r"([A-Za-z_]\w*)(?:\.|->)([A-Za-z_]\w*)", span)
        if m and m.group(1) in tree.structs:
            if not any(re.search(r"\b%s\b" % m.group(2), b) for b in tree.structs[m.group(1)]):
                missing.append("field %s of %s" % (m.group(2), m.group(1)))
            return missing
    for token in words:
        if is_example(token):
            continue
        found = check_path(tree, readme_dir, token)
        if found is not None:
            missing += found
            continue
        for f in re.finditer(r"([A-Za-z_]\w*)\s*\((\)?)", token):
            function = stand_in(f.group(1))
            if not (f.group(2) or name_like(f.group(1))) or f.group(1) in tree.calls:
                continue
            if function == f.group(1) or not any(re.fullmatch(function, c) for c in tree.calls):
                missing.append("function %s()" % f.group(1))
        for w in WORD.finditer(token):
            name = w.group(0)
            if len(name) < 2 or not name_like(name) or name in tree.words:
                continue
            if token.startswith("...", w.end()):
                if any(x.startswith(name) for x in tree.words):
                    continue
            if stand_in(name) != name and any(re.fullmatch(stand_in(name), x) for x in tree.words):
                continue
            missing.append("name %s" % name)
    return missing


def check_links(tree, readme_rel, text):
    missing = []
    base = os.path.dirname(readme_rel)
    for lineno, line in enumerate(text.split("\n"), 1):
        for m in re.finditer(r"\]\(([^)\s]+)\)", line):
            target = m.group(1)
            if "://" in target or target.startswith("mailto:"):
                continue
            path, _, anchor = target.partition("#")
            rel = os.path.normpath(os.path.join(base, path)) if path else readme_rel
            if not os.path.exists(os.path.join(tree.root, rel)):
                missing.append((lineno, "link %s" % target))
                continue
            if anchor and rel.endswith(".md"):
                with open(os.path.join(tree.root, rel), encoding="utf-8") as f:
                    heads = [github_anchor(h) for h in re.findall(r"^#+\s+(.*)$", f.read(), re.M)]
                if anchor not in heads:
                    missing.append((lineno, "heading #%s in %s" % (anchor, rel)))
    return missing


def resolve_file(tree, readme_dir, token):
    """The tree's file that a file span of a README names, or None (not a
    file, or a bare name that several folders hold)."""
    bare = token.strip(".,;()[]'\"")
    if not re.fullmatch(r"[\w./-]+\.(%s)" % "|".join(CODE_EXT), bare) or placeholder(bare):
        return None
    for start in (readme_dir, "."):
        candidate = os.path.normpath(os.path.join(start, bare))
        if candidate in tree.texts:
            return candidate
    if "/" in bare:
        return None
    holders = [p for p in tree.texts if os.path.basename(p) == bare]
    return holders[0] if len(holders) == 1 else None


def placed_names(span):
    """The names a span places in a file, as patterns: functions written
    name() and names with one of the project's prefixes (hli_, CLI_, ...);
    the last part of a::b; NAME... for any name that starts so."""
    if is_example(span) or " " in span.strip():
        return []
    names = []
    for m in re.finditer(r"([A-Za-z_]\w*)(\s*\()?(\.\.\.)?", span.split("::")[-1]):
        name = m.group(1)
        ours = re.match(r"(tarv|hli|cli|tsh)_", name, re.I)
        stand_in_word = re.search(r"[a-z]", name) and placeholder(name)  # hli_do_NAME
        if (m.group(2) or ours) and not stand_in_word and len(name) > 1:
            names.append(r"\b%s%s" % (re.escape(name), r"\w*" if m.group(3) else r"\b"))
    return names


def check_placed(tree, readme_rel, text):
    """Names that a README places in a file the file does not hold."""
    missing = []
    base = os.path.dirname(readme_rel)
    fenced = False
    for lineno, line in enumerate(text.split("\n"), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
        if fenced:
            continue
        pairs = []  # (names, files that must hold one of them)
        if line.lstrip().startswith("|"):
            cells = [c for c in line.strip().strip("|").split("|")]
            if any(resolve_file(tree, base, sp) for sp in re.findall(r"`([^`]+)`", cells[0])):
                # "... in `other.h`" in a later cell adds a file to the row.
                files = [f for f in (resolve_file(tree, base, sp)
                                     for sp in re.findall(r"`([^`]+)`", line)) if f]
                for sp in re.findall(r"`([^`]+)`", line):
                    if resolve_file(tree, base, sp) is None:
                        pairs.append((placed_names(sp), files, sp))
        for m in re.finditer(r"`([^`]+)`\s*\(`([^`]+)`\)", line):
            held = resolve_file(tree, base, m.group(2))
            if held and resolve_file(tree, base, m.group(1)) is None:
                pairs.append((placed_names(m.group(1)), [held], m.group(1)))
        for names, files, sp in pairs:
            for name in names:
                if not any(re.search(name, tree.texts[f]) for f in files):
                    missing.append((lineno, "`%s`: not in %s" % (sp, ", ".join(
                        f.replace(os.sep, "/") for f in files))))
    return missing


# The parts that a "never depend on" line names, as the include paths
# (relative to the top) that would break it.
DEPENDENCIES = {
    "the client library": r"client/",
    "retrieval": r"retrieve/",
    "the statement and cursor commands": r"cursor/",
    "any engine": r"client/(engine_|pg_|odbc_)",
    "the library's insides": r"(api|command|connect|cursor|retrieve|client)/",
    "the test build": r"(tests/|client/tarvclnt_testing\.h)",
    "the command interface above it": r"(api|command|connect|cursor|retrieve)/",
    "anything of ours": r"",  # any file of the tree outside the part
}
SOURCE_EXT = (".c", ".cpp", ".h")


def resolve_include(tree, source, name):
    """The path from the top of what `#include "name"` in source reaches."""
    for start in (os.path.dirname(source), ".", "include"):
        candidate = os.path.normpath(os.path.join(start, name))
        if candidate in tree.paths:
            return candidate
    return os.path.normpath(name)


def check_dependencies(tree, readme_rel, text):
    """Includes of the part that its "never depend on" line rules out."""
    m = re.search(r"^What it must never depend on[^:]*:(.*?)(?:\n\s*\n|\Z)", text, re.M | re.S)
    if not m:
        return []
    lineno = text.count("\n", 0, m.start()) + 1
    paragraph = m.group(1)
    allowed = {os.path.normpath(sp) for sp in re.findall(r"`([^`]+)`", paragraph)}
    clause = re.sub(r"`[^`]*`", "", paragraph)
    clause = re.sub(r"\([^)]*\)", "", clause)
    clause = " ".join(re.split(r"[.:]", clause, maxsplit=1)[0].split())
    part = os.path.dirname(readme_rel)
    missing = []
    for phrase, pattern in DEPENDENCIES.items():
        # A part of the list the line begins with, not a word of its prose.
        if not re.search(r"(^|,\s*|\band\s+)%s\b" % re.escape(phrase), clause):
            continue
        for source in sorted(tree.texts):
            if not (source.startswith(part + os.sep) and source.endswith(SOURCE_EXT)):
                continue
            for inc in re.findall(r'^\s*#\s*include\s+"([^"]+)"', tree.texts[source], re.M):
                target = resolve_include(tree, source, inc)
                if target.startswith(part + os.sep):
                    continue
                named = target in allowed or os.path.relpath(target, part) in allowed
                if pattern == "" and target not in tree.paths:
                    continue  # a system header
                if re.match(pattern, target.replace(os.sep, "/")) and not named:
                    missing.append((lineno, "never depends on %s, but %s includes %s" % (
                        phrase, source.replace(os.sep, "/"), target.replace(os.sep, "/"))))
    return missing


def main(argv):
    root = os.path.dirname(HERE)
    args = argv[1:]
    if args[:1] == ["--root"]:
        if len(args) < 2:
            print(__doc__, file=sys.stderr)
            return 2
        root = args[1]
        args = args[2:]
    if any(a.startswith("-") for a in args):
        print(__doc__, file=sys.stderr)
        return 2
    root = os.path.abspath(root)
    tree = Tree(root)
    readmes = [os.path.relpath(os.path.abspath(a), root) for a in args]
    check_top = not readmes
    if check_top:
        readmes = sorted(p for p in tree.paths
                         if os.path.basename(p) == "README.md" and os.path.dirname(p))
    failures = 0
    for rel in readmes:
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            text = f.read()
        problems = []
        for lineno, span in spans(text):
            for what in check_span(tree, os.path.dirname(rel), span):
                problems.append((lineno, "`%s`: no %s" % (span, what)))
        problems += check_links(tree, rel, text)
        problems += check_placed(tree, rel, text)
        problems += check_dependencies(tree, rel, text)
        for lineno, what in sorted(problems):
            print("%s:%d: %s" % (rel, lineno, what), file=sys.stderr)
        failures += len(problems)
    if check_top:
        top = os.path.join(root, "README.md")
        text = open(top, encoding="utf-8").read() if os.path.exists(top) else ""
        for rel in readmes:
            if "(%s)" % rel.replace(os.sep, "/") not in text:
                print("README.md: no link to %s" % rel, file=sys.stderr)
                failures += 1
    if failures:
        print("check-readmes: %d name(s) not found in %d README(s)" % (failures, len(readmes)),
              file=sys.stderr)
        return 1
    print("check-readmes: %d README(s), every name found" % len(readmes))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
