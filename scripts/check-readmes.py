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
