#!/usr/bin/env bash
# check-includes.sh - includes run one way, downward.
#
#   check-includes.sh [ROOT]
#
# Reads every #include of client/, base/, the interface and tools/tarvsh/ at
# ROOT (the folder above this script by default), resolves it against the
# including file's folder, the top of the tree and include/ (an include
# that names no file of the tree is a system header), and fails when
#   - client/ or base/ includes a file of the interface (api/, command/,
#     connect/, cursor/, retrieve/),
#   - base/ includes anything of ours outside base/,
#   - the interface includes a file of client/ other than its public
#     header, client/tarvclnt.h,
#   - a file of the interface includes client/tarvclnt.h and uses none of
#     its names (a cli_ or CLI_ name outside comments and strings: the
#     records SQLCA and SQLDA alone come from include/tarvarea.h), or
#     includes api/hli_client.h and calls none of its functions,
#   - a file of the interface other than api/client.cpp calls a cli_
#     function (the client library's calls are spelled out there alone),
#   - the shell (tools/tarvsh/) includes anything of ours but the public
#     headers (include/tarvcalt.h, client/tarvclnt.h and the records it
#     includes, include/tarvarea.h), the embedding header
#     (api/hli_embed.h), the keyword header (command/hli_keywords.h), the
#     ground part (base/) and its own files.
# Each include that breaks a rule is printed as FILE:LINE: what; exit
# status 1 then, 0 when none does, 2 for a usage error.
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
[ -d "$root" ] || { echo "usage: check-includes.sh [ROOT]" >&2; exit 2; }
cd "$root" || exit 2

interface='^(api|command|connect|cursor|retrieve)/'
shell_allowed='^(include/tarvcalt\.h|include/tarvarea\.h|client/tarvclnt\.h|api/hli_embed\.h|command/hli_keywords\.h|base/[^/]+\.(h|def)|tools/tarvsh/[^/]+\.h)$'
bad=0

# The include's file from the top of the tree: beside the includer first,
# then from the top and from include/ (the build's -I folders), else as
# written.
resolve() {
    local dir=$1 name=$2 path
    for path in "$dir/$name" "$name" "include/$name"; do
        path=$(realpath -m --relative-to=. "$path")
        if [ -f "$path" ]; then echo "$path"; return; fi
    done
}

# The file's text with its comments, strings and character constants
# emptied, line for line (a block comment keeps its line ends).
code_of() {
    perl -0777 -pe 's{(/\*.*?\*/)|(//[^\n]*)|("(?:[^"\\\n]|\\.)*")|(\x27(?:[^\x27\\\n]|\\.)*\x27)}{defined $1 ? "\n" x ($1 =~ tr/\n//) : defined $2 ? "" : defined $3 ? "\"\"" : "\x27\x27"}gse' "$1"
}

report() {
    echo "$1: $2" >&2
    bad=1
}

while IFS= read -r file; do
    dir=$(dirname "$file")
    while IFS=: read -r line text; do
        name=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]+)[">].*/\1/' <<<"$text")
        target=$(resolve "$dir" "$name")
        [ -n "$target" ] || continue
        case "$file" in
        client/*)
            [[ $target =~ $interface ]] &&
                report "$file:$line" "the client library includes the interface's $target"
            ;;
        base/*)
            [[ $target =~ $interface ]] &&
                report "$file:$line" "base/ includes the interface's $target"
            [[ $target == base/* ]] ||
                report "$file:$line" "base/ includes $target, which is not of base/"
            ;;
        api/* | command/* | connect/* | cursor/* | retrieve/*)
            [[ $target == client/* && $target != client/tarvclnt.h ]] &&
                report "$file:$line" "the interface includes $target of the client library (only its public header, client/tarvclnt.h)"
            [[ $target == client/tarvclnt.h ]] &&
                ! code_of "$file" | grep -qE '\b(cli_[A-Za-z0-9_]+|CLI_[A-Z0-9_]+)\b' &&
                report "$file:$line" "includes client/tarvclnt.h but uses none of its names (SQLCA and SQLDA alone: include/tarvarea.h)"
            [[ $target == api/hli_client.h && $file != api/client.cpp ]] &&
                ! code_of "$file" | grep -qE '\bhli_client_[a-z_]+[[:space:]]*\(' &&
                report "$file:$line" "includes api/hli_client.h but calls none of its functions"
            ;;
        tools/tarvsh/*)
            [[ $target =~ $shell_allowed ]] ||
                report "$file:$line" "the shell includes $target (only the public, embedding and keyword headers and base/)"
            ;;
        esac
    done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file")
    case "$file" in
    api/client.cpp) ;;
    api/* | command/* | connect/* | cursor/* | retrieve/*)
        while IFS=: read -r line text; do
            report "$file:$line" "calls the client library (${text%%(*}): only api/client.cpp does"
        done < <(code_of "$file" | grep -n -o -E '\bcli_[a-z_]+[[:space:]]*\(')
        ;;
    esac
done < <(find client base api command connect cursor retrieve tools/tarvsh -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) 2>/dev/null | sort)

exit $bad
