#!/usr/bin/env bash
# The tiny decoder where it runs: its test program (tests/embedded) built for
# an 8-bit AVR and run under simavr, and for a Cortex-M3 and run under
# qemu-system-arm, over vectors whose expected bytes the host's lzsspack
# gives; then the code size of each way of unpacking at -Os on both.
# Usage: .ci/embedded.sh BUILD_DIR (a build with lzsspack in it). Called by
# .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: embedded.sh BUILD_DIR}
lzsspack=$build/lzsspack
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Inputs: hand-made streams (cut ones and pad bytes among them), and data
# packed by the tool in three framings. The expected bytes are what the
# tool unpacks.
/usr/bin/python3 .ci/make_data.py embedded "$work"
"$lzsspack" lzss "$work/text.in" "$work/text.stream"
"$lzsspack" encode1E "$work/text.in" "$work/text_encode1E.framed1"
"$lzsspack" encodeE "$work/text.in" "$work/text_encodeE.framed2"
for file in "$work"/*.stream; do "$lzsspack" unlzss "$file" "$file.out"; done
for file in "$work"/*.framed1; do "$lzsspack" decode1 "$file" "$file.out"; done
for file in "$work"/*.framed2; do "$lzsspack" decode "$file" "$file.out"; done

/usr/bin/python3 .ci/make_data.py vectors "$work" > "$work/vectors.h"

sources=(tests/embedded/device_test.c embed/lzss_tiny.c)
flags=(-Os -std=c99 -Wall -Wextra -pedantic -Werror -Iembed -Itests/embedded -I"$work")

echo "-- AVR (ATmega1284P under simavr)"
avr-gcc -mmcu=atmega1284p "${flags[@]}" "${sources[@]}" tests/embedded/avr.c -o "$work/avr.elf"
timeout 300 simavr -m atmega1284p -f 16000000 "$work/avr.elf" 2>&1 | tee "$work/avr.log"
grep -q PASS "$work/avr.log"

echo "-- Cortex-M3 (LM3S6965 under qemu-system-arm)"
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb "${flags[@]}" -nostdlib -ffreestanding \
  -T tests/embedded/arm.ld "${sources[@]}" tests/embedded/arm.c -lgcc -o "$work/arm.elf"
timeout 300 qemu-system-arm -M lm3s6965evb -nographic -semihosting -kernel "$work/arm.elf" \
  2>&1 | tee "$work/arm.log"
grep -q PASS "$work/arm.log"

# The code each way of unpacking brings in, each function in its own
# section: what a program that uses only that way links; and the stack each
# function takes (the decoder has no static data).
echo "-- code size at -Os, bytes (linear; framed check; streaming; in place with margin)"
sizes() {
  local size_tool=$1
  shift
  (cd "$work" && "$@" -Os -std=c99 -ffunction-sections -fstack-usage -I"$OLDPWD/embed" \
    -c "$OLDPWD/embed/lzss_tiny.c" -o size.o)
  echo "stack, bytes: $(awk '{ sub(/.*:/, "", $1); printf "%s %s; ", $1, $2 }' "$work/size.su")" >&2
  "$size_tool" -A "$work/size.o" | awk '
    { size[$1] = $2 }
    END {
      printf "linear %d; framed %d; streaming %d; in place %d\n",
        size[".text.lzss_tiny_unpack"],
        size[".text.lzss_tiny_framed"] + size[".text.walk"],
        size[".text.lzss_tiny_stream_init"] + size[".text.lzss_tiny_stream_unpack"],
        size[".text.lzss_tiny_unpack_in_place"] + size[".text.lzss_tiny_margin"] + size[".text.walk"]
    }'
}
echo "AVR:       $(sizes avr-size avr-gcc -mmcu=atmega328p)"
echo "Cortex-M3: $(sizes arm-none-eabi-size arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb)"
