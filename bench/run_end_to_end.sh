#!/usr/bin/env bash
# Times packing and checking images against the floor program, pair by
# pair, with hyperfine, files in page cache (tmpfs), and prints the ratios
# with the machine's CPU flags. Needs the bench preset built:
#   cmake --preset bench && cmake --build --preset bench
#   bash bench/run_end_to_end.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bench
runs=${1:-10}
work=$(mktemp -d /dev/shm/fwpack-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "flags: $(grep -m1 -o -w -E 'pclmulqdq|vpclmulqdq|avx2|avx512f|sse4_1' /proc/cpuinfo | sort -u | tr '\n' ' ')"
head -c $((64 << 20)) /dev/urandom > in64.bin
head -c $((256 << 20)) /dev/urandom > in256.bin
head -c $((8 << 20)) /dev/urandom > safe8.bin
head -c $((16 << 10)) /dev/urandom > in16k.bin

# mean seconds of a command, from hyperfine's JSON
mean() {
  hyperfine -N --warmup 2 --runs "$runs" --export-json t.json "$1" > /dev/null 2>&1
  python3 -c 'import json;print(json.load(open("t.json"))["results"][0]["mean"])'
}
ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }

printf '%-40s %10s %10s %7s\n' case "fwpack s" "floor s" ratio
for size in 64 256; do
  for protocol in 1 3; do
    for safety in "" safe8.bin; do
      name="${size} MiB, version $protocol${safety:+, 8 MiB safety}"
      f=$(mean "$bin/fwpack 4 $protocol in$size.bin CHIP V1 H1 BOARD 0x08004000 1 AB 1 out.bin $safety")
      fl=$(mean "$bin/fwpack_floor in$size.bin floor.bin")
      printf '%-40s %10.4f %10.4f %7s\n' "$name" "$f" "$fl" "$(ratio "$f" "$fl")"
    done
  done
done
"$bin/fwpack" 4 1 in256.bin CHIP V1 H1 BOARD 0x08004000 1 AB 1 img256.bin > /dev/null
i=$(mean "$bin/fwpack-inspect -q img256.bin")
c=$(mean "cat img256.bin")
printf '%-40s %10.4f %10.4f %7s\n' "inspect 256 MiB vs cat" "$i" "$c" "$(ratio "$i" "$c")"
s=$(mean "$bin/fwpack 4 0 in16k.bin CHIP V1 H1 BOARD 0x08004000 1 AB 1 small.bin")
n=$(mean "$bin/fwpack_noop")
printf '%-40s %10.4f %10.4f %7s\n' "16 KiB vs static no-op" "$s" "$n" "$(ratio "$s" "$n")"
