#!/usr/bin/env bash
# Checks how .ci/run takes its words: a stage's whole name alone, every word
# checked before anything is listed or installed, on a machine that lacks
# every tool (a stand-in apt-get records whether it was called).
# Usage: ci_run.sh SOURCE_DIR
set -uo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$(command -v dirname)" "$work/bin/dirname"
printf '#!%s\necho called >> "%s/installed"\n' "$BASH" "$work" > "$work/bin/apt-get"
chmod +x "$work/bin/apt-get"

usage="usage: .ci/run [--list] [STAGE...], a stage one of: format test embedded checked cross asan tsan fuzz valgrind shared release"
status=0
# ci ARGS... : runs .ci/run with them; sets out, err and rc.
ci() {
  out=$(PATH="$work/bin" "$BASH" "$source/.ci/run" "$@" 2> "$work/err")
  rc=$?
  err=$(< "$work/err")
}
fail() {
  echo "FAIL: $*"
  status=1
}

for words in "format test" "bogus" "test " "--list|bogus" "bogus|--list" "-h|bogus" "format|tes"; do
  IFS='|' read -r -a args <<< "$words"
  bad=${args[-1]}
  [ "$bad" = "--list" ] && bad=${args[0]}
  ci "${args[@]}"
  [ "$rc" = 2 ] || fail "[$words]: status $rc, not 2"
  [ -z "$out" ] || fail "[$words]: printed $out"
  [ "$err" = ".ci/run: no stage \"$bad\""$'\n'"$usage" ] || fail "[$words]: said $err"
  [ ! -e "$work/installed" ] || fail "[$words]: installed packages"
  rm -f "$work/installed"
done

ci --list
[ "$rc" = 0 ] && [ "$out" = "$(printf '%s\n' format test embedded checked cross asan tsan fuzz valgrind shared release)" ] ||
  fail "--list: status $rc, printed $out"
ci -h
[ "$rc" = 0 ] && [ "$out" = "$usage" ] || fail "-h: status $rc, printed $out"
[ ! -e "$work/installed" ] || fail "--list or -h installed packages"
[ $status = 0 ] && echo "all words checked"
exit $status
