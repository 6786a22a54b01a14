#!/usr/bin/env bash
# Installs the project from BUILD_DIR into a temporary prefix and checks its
# manual page: it renders without a single warning (groff -ww, and man -l as
# lintian runs it), carries the project's version, and names every command
# word and every option that the bash completion offers. The licence is
# installed beside it.
# Usage: man_page.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null
page=$work/prefix/share/man/man1/lzsspack.1
completion=$work/prefix/share/bash-completion/completions/lzsspack
fail=0

grep -q 'Permission is hereby granted' "$work/prefix/share/doc/lzsspack/LICENSE" ||
  { echo "no LICENSE in share/doc/lzsspack"; fail=1; }

# Any output on standard error is a warning.
warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 > "$work/page.txt") || fail=1
if [ -n "$warnings" ]; then echo "groff: $warnings"; fail=1; fi
if command -v man > /dev/null; then
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 > /dev/null) ||
    fail=1
  if [ -n "$warnings" ]; then echo "man: $warnings"; fail=1; fi
fi

grep -q "^\.TH LZSSPACK 1 [0-9-]* \"lzsspack $version\"" "$page" ||
  { echo "the .TH line does not name version $version"; fail=1; }

# Every word and option the completion offers has an entry of its own: it
# is one of the names in the tag line of a .TP paragraph.
tags=$(awk 'previous == ".TP" { print } { previous = $0 }' "$page" |
  sed -e 's/\\-/-/g' -e 's/^\.[A-Z]* *//' -e 's/"//g' | tr ', ' '\n\n' | grep -v '^$')
read -ra words <<< "$(sed -n 's/^ *local words="\(.*\)"$/\1/p' "$completion")"
read -ra options <<< "$(sed -n 's/^ *local options="\(.*\)"$/\1/p' "$completion")"
[ ${#words[@]} -eq 10 ] || { echo "the completion offers ${#words[@]} command words"; fail=1; }
for name in "${words[@]}" "${options[@]}"; do
  grep -qxF -- "$name" <<< "$tags" || { echo "no entry for $name in the manual page"; fail=1; }
done
plain=$(groff -man -Tascii -P-cbou "$page" 2> /dev/null)
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS OUTPUT DIAGNOSTICS 'EXIT STATUS' \
  ENVIRONMENT; do
  grep -q "^$section\$" <<< "$plain" || { echo "no $section section"; fail=1; }
done
grep -q 'LZSSPACK_THREADS' <<< "$plain" || { echo "LZSSPACK_THREADS is not described"; fail=1; }
exit $fail
