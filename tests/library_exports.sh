#!/usr/bin/env bash
# Checks what a shared liblzss exports: the C interface (lzss_...) and the
# C++ one (lzss::...), every public function among them, and nothing else.
# Usage: library_exports.sh NM LIBRARY
set -euo pipefail
nm=$1
library=$2

# "ADDRESS TYPE NAME", the name demangled and possibly with blanks in it.
symbols=$("$nm" -D --defined-only -C "$library" | sed -E 's/^[0-9A-Fa-f]* *[A-Za-z] //')
echo "$symbols"

status=0
while IFS= read -r symbol; do
  case $symbol in
    lzss_* | lzss::*) ;;
    *) echo "exported but not public: $symbol"; status=1 ;;
  esac
done <<< "$symbols"

for name in lzss_pack_bound lzss_pack lzss_pack_threaded lzss_unpacked_size lzss_unpack lzss_status_string \
  lzss_version; do
  grep -qxF -- "$name" <<< "$symbols" || { echo "not exported: $name"; status=1; }
done
# C++ functions, by the start of their signature.
for name in 'lzss::pack(' 'lzss::unpack(' 'lzss::LzssCodec::encode()' 'lzss::LzssCodec::decode()' \
  'lzss::file_read_byte(' 'lzss::counted_file_write_block('; do
  awk -v name="$name" 'index($0, name) == 1 { found = 1 } END { exit !found }' <<< "$symbols" ||
    { echo "not exported: $name"; status=1; }
done
exit $status
