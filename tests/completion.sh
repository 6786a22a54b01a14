#!/usr/bin/env bash
# Installs the project from BUILD_DIR into a temporary prefix and drives its
# bash completion as bash does (COMP_WORDS, COMP_CWORD), on its own and with
# the bash-completion package's helpers loaded when they are installed.
# Usage: completion.sh BUILD_DIR
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null || exit 1
completion=$work/prefix/share/bash-completion/completions/lzsspack
[ -f "$completion" ] || { echo "no completion installed at $completion"; exit 1; }
mkdir "$work/files" "$work/files/sub" && cd "$work/files" || exit 1
touch alpha.bin beta.lz

fail=0
# expect WANTED WORD...: completing the last WORD after lzsspack and the
# others offers WANTED (sorted, blank-separated).
expect() {
  local wanted=$1
  shift
  COMP_WORDS=(lzsspack "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=${COMP_WORDS[*]}
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _lzsspack lzsspack "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd ' ')
  if [ "$got" != "$wanted" ]; then
    echo "$mode: lzsspack $* <TAB> offers '$got', not '$wanted'"
    fail=1
  fi
}

words="decode decode1 encode encode1 encode1E encodeE lzss lzssE unlzss unlzssE"
check() {
  # The command words, whole and by prefix.
  expect "decode decode1 encode encode1 encode1E encodeE lzss lzssE unlzss unlzssE" ""
  expect "encode encode1 encode1E encodeE" enc
  expect "unlzss unlzssE" unl
  expect "" LZ
  # Options before the command word, several of them, then the word.
  all="-- --best --force --help --list --multiple --output-dir --quiet --suffix --test --threads"
  all="$all --verbose --version -S -T -V -f -h -l -m -q -t -v"
  expect "$all" -
  expect "--verbose --version" --ve
  expect "$all" -v -
  expect "lzss lzssE" -v --best lz
  # --best packs: only the packing words follow it.
  expect "encode encode1 encode1E encodeE lzss lzssE" --best ""
  expect "" --best unl
  # After --, what looks like an option is taken for the word.
  expect "" -- -
  expect "decode decode1" -- dec
  # Nothing follows --help or --version.
  expect "" --help ""
  expect "" -V ""
  # The input, then the output: files and folders.
  expect "alpha.bin" lzss al
  expect "alpha.bin beta.lz sub" encode1E ""
  expect "beta.lz" -v lzss alpha.bin b
  expect "sub" -- decode alpha.bin s
  # Nothing after the two paths.
  expect "" lzss alpha.bin beta.lz ""
  # After -m, -t or -l, any number of files; -t and -l unpack.
  expect "alpha.bin beta.lz sub" -m lzss alpha.bin beta.lz ""
  expect "alpha.bin beta.lz sub" -vm lzss alpha.bin ""
  expect "unlzss unlzssE" -t unl
  expect "decode decode1" -ql dec
  expect "beta.lz" -t -- decode1 alpha.bin beta.lz b
  # An option's value is no command word: a folder for --output-dir.
  expect "" -m -S ""
  expect "" -T ""
  expect "sub" -m --output-dir s
  expect "lzss lzssE" -m -S .z lz
  expect "lzss lzssE" -T 2 lz
  # "--name=value", as bash splits it at "=" and whole.
  expect "$words" --threads = 4 ""
  expect "$words" --threads=4 ""
  expect "lzss lzssE" -m --suffix = .z lz
  expect "sub" -m --output-dir = s
  expect "sub" -m --output-dir = ""
  expect "--output-dir=sub" -m --output-dir=s
  expect "--output-d=sub" -m --output-d=s
  # Abbreviations count as the options they name.
  expect "unlzss unlzssE" --tes unl
  expect "decode decode1" --li dec
  expect "alpha.bin beta.lz sub" --mul lzss alpha.bin beta.lz ""
  expect "$words" --thr 4 ""
  expect "sub" -m --output s
  expect "" --hel ""
  # Bundles with a value: the letters before it count.
  expect "alpha.bin beta.lz sub" -mT4 lzss alpha.bin beta.lz ""
  expect "unlzss unlzssE" -tT 2 unl
}

mode="alone"
# shellcheck source=/dev/null
source "$completion"
check
complete -p lzsspack > /dev/null 2>&1 || { echo "lzsspack has no completion"; fail=1; }

helpers=/usr/share/bash-completion/bash_completion
if [ -f "$helpers" ]; then
  mode="with bash-completion"
  # shellcheck source=/dev/null
  source "$helpers"
  source "$completion"
  declare -F _filedir > /dev/null || { echo "no _filedir in $helpers"; fail=1; }
  check
fi
exit $fail
