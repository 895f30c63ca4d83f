#!/usr/bin/env bash
# The README checker (scripts/check-readmes.py) on a small tree of its
# own: a README whose every name exists passes, and each kind of name it
# checks, once misspelt or gone, fails the check with that name in the
# message.  A name that only another README mentions does not count.
#   check_readmes_test.sh CHECKER
set -euo pipefail
checker=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/part" "$tree/tests"
printf 'all:\n\ttrue\ntest: all\n\ttrue\n' >"$tree/Makefile"
cat >"$tree/part/thing.h" <<'H'
#define HLI_REAL_CODE 7
struct rec {
    int field_a;
    struct inner { int deep; } in;
};
int real_function(int x);
H
echo 'TEST(Suite, RealCase) {}' >"$tree/tests/t.cpp"
mkdir -p "$tree/client"
printf 'int other_function(void);\n#define CLI_OTHER 1\nint other_word;\n' >"$tree/client/other.h"
printf '#include "thing.h"\n' >"$tree/part/uses.cpp"
printf '# Top\n\n## Where things live\n\n[part](part/README.md)\n' >"$tree/README.md"

good='# The part

`part/thing.h` and `thing.h` hold `real_function()`, `rec.field_a`,
`rec->in` and `HLI_REAL_CODE`; `make test` runs `Suite.RealCase` in
`tests/t.cpp`.  See [the top](../README.md#where-things-live).
Stand-ins: `real_NAME`, `real_NAME()`, `HLI_REAL_...`.  Examples are no names:
`sqlite:app.db`, `/data/x.db`, `BUILD/x.log`, `bytea`, `TINYINT`.
`real_function()` (`thing.h`) is placed in its file.

What it must never depend on: the client library, and retrieval.

| file | what it holds |
|---|---|
| `thing.h` | `real_function()`, `rec`, `HLI_REAL_...`, `other_word` |'

write() { printf '%s\n' "$1" >"$tree/part/README.md"; }
fails=0
expect_pass() {
  if ! out=$(python3 "$checker" --root "$tree" 2>&1); then
    echo "FAIL: the checker refused a README whose names exist:"; echo "$out"; fails=1
  fi
}
# expect_fail TEXT WORD: the README with TEXT added fails, naming WORD.
expect_fail() {
  write "$good
$1"
  if out=$(python3 "$checker" --root "$tree" 2>&1); then
    echo "FAIL: the checker passed a README naming $2:"; echo "$out"; fails=1
  elif ! grep -qF -- "$2" <<<"$out"; then
    echo "FAIL: the message does not name $2:"; echo "$out"; fails=1
  fi
}

write "$good"
expect_pass
expect_fail 'It calls `gone_function()`.' 'function gone_function()'
expect_fail 'The field `rec.field_b`.' 'field field_b of rec'
expect_fail 'The file `part/gone.h`.' 'path part/gone.h'
expect_fail 'The file `gone.h`.' 'file gone.h'
expect_fail 'Run `make nosuch`.' 'make target nosuch'
expect_fail 'The case `Suite.GoneCase`.' 'test Suite.GoneCase'
expect_fail 'The code `HLI_GONE_CODE`.' 'name HLI_GONE_CODE'
expect_fail 'A stand-in: `gone_NAME`.' 'name gone_NAME'
expect_fail 'A stand-in: `gone_NAME()`.' 'function gone_NAME()'
expect_fail 'A prefix: `HLI_GONE_...`.' 'name HLI_GONE_'
expect_fail 'A [link](gone.md).' 'link gone.md'
expect_fail 'A [link](../README.md#no-such-heading).' 'heading #no-such-heading'
expect_fail 'Also in a span across lines: `HLI_REAL_CODE
HLI_MISSING_TOO`.' 'name HLI_MISSING_TOO'

# A name placed in a file that does not hold it, in a table row or
# before the file in parentheses.
expect_fail '| `thing.h` | `other_function()` |' '`other_function()`: not in part/thing.h'
expect_fail '| `thing.h`, `uses.cpp` | `CLI_OTHER` |' '`CLI_OTHER`: not in part/thing.h, part/uses.cpp'
expect_fail 'See `other_function()` (`thing.h`).' '`other_function()`: not in part/thing.h'

# An include that the "never depend on" line rules out fails; the same
# header named in the paragraph passes.
printf '#include "../client/other.h"\n' >"$tree/part/bad.cpp"
write "$good"
if out=$(python3 "$checker" --root "$tree" 2>&1) ||
   ! grep -qF 'never depends on the client library, but part/bad.cpp includes client/other.h' <<<"$out"; then
  echo "FAIL: an include of the client library passed:"; echo "$out"; fails=1
fi
write "${good/the client library, and retrieval./the client library (but \`client/other.h\`), and retrieval.}"
expect_pass
rm "$tree/part/bad.cpp"
# "anything of ours": any file of the tree outside the part, but no header
# the tree does not hold.
printf '#include "no_such_system_header.h"\n' >"$tree/part/system.cpp"
write "${good/the client library, and retrieval./anything of ours.}"
expect_pass
printf '#include "../tests/t.cpp"\n' >"$tree/part/bad.cpp"
if out=$(python3 "$checker" --root "$tree" 2>&1) ||
   ! grep -qF 'never depends on anything of ours, but part/bad.cpp includes tests/t.cpp' <<<"$out"; then
  echo "FAIL: an include of another part passed \"anything of ours\":"; echo "$out"; fails=1
fi
rm "$tree/part/bad.cpp" "$tree/part/system.cpp"

# A name that only a README mentions is no name of the code.
mkdir -p "$tree/other"
printf '# Other\n\n`only_in_readmes`\n' >"$tree/other/README.md"
printf '[other](other/README.md)\n' >>"$tree/README.md"
write "$good"
if out=$(python3 "$checker" --root "$tree" 2>&1) || ! grep -qF 'only_in_readmes' <<<"$out"; then
  echo "FAIL: a name found only in READMEs passed:"; echo "$out"; fails=1
fi

# A part README that the top README does not link.
printf '# Other\n\n`real_function()`\n' >"$tree/other/README.md"
printf '# Top\n\n[part](part/README.md)\n' >"$tree/README.md"
if out=$(python3 "$checker" --root "$tree" 2>&1) || ! grep -qF 'no link to other/README.md' <<<"$out"; then
  echo "FAIL: an unlinked README passed:"; echo "$out"; fails=1
fi
exit $fails
