#!/usr/bin/env bash
# The include check (scripts/check-includes.sh) on a small tree of its
# own: a tree whose includes all run downward passes, and each rule, once
# broken by one include (quoted or in angle brackets, beside the file or
# from the top) or one call, fails the check naming that file and line.
# Names in comments and strings are no use of the client library's header
# and no call of it.
#   check_includes_test.sh CHECKER
set -uo pipefail
checker=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{base,client,api,command,connect,cursor,retrieve,include,tools/tarvsh}
for f in base/list.h base/heap.h client/tarvclnt.h client/cli_internal.h api/hli_embed.h \
         api/hli_session.h command/hli_keywords.h command/hli_scan.h connect/hli_connection.h \
         cursor/hli_registry.h retrieve/hli_clip.h include/tarvcalt.h include/tarvarea.h \
         tools/tarvsh/shell.h; do
  echo "/* $f */" >"$tree/$f"
done
# The includes a sound tree has.
printf '#include <stddef.h>\n#include "list.h"\n#include "../base/heap.h"\n' >"$tree/base/list.cpp"
printf '#include "cli_internal.h"\n#include "../base/list.h"\n#include <string.h>\n' \
  >"$tree/client/cursors.cpp"
printf '#include "tarvcalt.h"\n#include "tarvarea.h"\n#include "client/tarvclnt.h"\n#include "api/hli_embed.h"\n#include "command/hli_keywords.h"\n#include "base/list.h"\n#include "shell.h"\n#include <string>\n' \
  >"$tree/tools/tarvsh/shell.cpp"
# The interface: one file calls the client library, behind hli_client.h;
# the session holds the records; a file that needs a constant of the
# client's header includes it, a file that calls through hli_client.h
# includes that.
printf '#include "../client/tarvclnt.h"\nvoid hli_client_set_notices(void(CLI_CALL *fn)(void));\n' \
  >"$tree/api/hli_client.h"
printf '#include "hli_client.h"\n#include "../client/tarvclnt.h"\n#include "hli_session.h"\nint hli_client_startup(SQLCA *ca) {\n    cli_startup(ca);\n    return ca->sqlcode;\n}\n' \
  >"$tree/api/client.cpp"
printf '#include "../include/tarvarea.h"\ntypedef struct hli_session {\n    SQLCA sqlca; /* CLI_CALL, cli_startup */\n} hli_session;\n' \
  >"$tree/api/hli_session.h"
printf '#include "hli_client.h"\n#include "hli_session.h"\nvoid hli_session_start(SQLCA *ca) { hli_client_startup (ca); }\n' \
  >"$tree/api/session.cpp"
printf '#include "../client/tarvclnt.h"\n#include "../api/hli_session.h"\n/* cli_fetch_row(...) filled the row */\nint longest = CLI_MAX_TEXT_SIZE;\n' \
  >"$tree/retrieve/field.cpp"
printf '#include "hli_scan.h"\nconst char *words = "cli_startup(x) CLI_CALL";\n' >"$tree/command/scan.cpp"
printf '#include "hli_connection.h"\n// hli_client_connect(...) is called by the commands\n' \
  >"$tree/connect/connection.cpp"

fails=0
if ! out=$(bash "$checker" "$tree" 2>&1); then
  echo "FAIL: the check refused a tree whose includes run downward:"; echo "$out"; fails=1
fi
# expect_fail FILE LINE: FILE with LINE added fails the check, naming FILE.
expect_fail() {
  local file=$1 line=$2 keep
  keep=$(cat "$tree/$file")
  printf '%s\n' "$line" >>"$tree/$file"
  local n; n=$(wc -l <"$tree/$file")
  if out=$(bash "$checker" "$tree" 2>&1); then
    echo "FAIL: '$line' in $file passed the check"; fails=1
  elif ! grep -q "^$file:$n: " <<<"$out"; then
    echo "FAIL: '$line' in $file failed without naming $file:$n:"; echo "$out"; fails=1
  fi
  printf '%s\n' "$keep" >"$tree/$file"
}
expect_fail client/cursors.cpp '#include "../api/hli_session.h"'
expect_fail client/cursors.cpp '#include "../cursor/hli_registry.h"'
expect_fail client/cursors.cpp '#include <retrieve/hli_clip.h>'
expect_fail base/list.cpp '#include "../command/hli_keywords.h"'
expect_fail base/list.cpp '#include "../client/tarvclnt.h"'
expect_fail base/list.cpp '#include <include/tarvcalt.h>'
expect_fail tools/tarvsh/shell.cpp '#include "command/hli_scan.h"'
expect_fail tools/tarvsh/shell.cpp '#include "retrieve/hli_clip.h"'
expect_fail tools/tarvsh/shell.cpp '#include "connect/hli_connection.h"'
expect_fail tools/tarvsh/shell.cpp '#include "client/cli_internal.h"'
expect_fail tools/tarvsh/shell.cpp '#include "api/hli_session.h"'
expect_fail api/session.cpp '#include "../client/cli_internal.h"'
# The client's header where the records (or names in comments and strings)
# are all a file uses; the calling header without a call; a call of the
# client library anywhere but api/client.cpp.
expect_fail api/hli_session.h '#include "../client/tarvclnt.h" /* SQLCA */'
expect_fail command/scan.cpp '#include <client/tarvclnt.h>'
expect_fail connect/connection.cpp '#include "../api/hli_client.h"'
expect_fail retrieve/field.cpp '    cli_fetch_row(0, 0, "k", 1, 1, 0, 0, 0);'
expect_fail api/session.cpp 'void stop(SQLCA *ca) { cli_cleanup (ca); }'
# The interface itself may include the client library and base/.
printf '#include "../cursor/hli_registry.h"\n' >>"$tree/api/session.cpp"
if ! out=$(bash "$checker" "$tree" 2>&1); then
  echo "FAIL: the check refused an include within the interface:"; echo "$out"; fails=1
fi
exit $fails
