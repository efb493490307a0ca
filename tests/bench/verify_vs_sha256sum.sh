#!/usr/bin/env bash
# Speed of "orl --verify" against "sha256sum" over the same installed client of about 1 GB (large files
# that do not compress and many small ones, in /dev/shm), both timed in the same run, best of three.
# Then a changed byte, a missing file and an extra file must each be found.
#   tests/bench/verify_vs_sha256sum.sh [BUILD_DIR]   prints the speed ratio (goal: at least 0.5)
set -euo pipefail
build=$(realpath "${1:-build}")
bin=$build/bin
[ -x "$bin/orl" ] || { echo "no $bin/orl: build first" >&2; exit 1; }

work=$(mktemp -d /dev/shm/orl-verify-bench-XXXXXX)
server=
trap '[ -n "$server" ] && kill $server 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/release/data/big" "$work/release/data/small"
for i in $(seq 1 240); do openssl rand -out "$work/release/data/big/$i.pak" 4194304; done
openssl rand -out "$work/small.bin" 16384000
split -b 16384 -a 4 -d "$work/small.bin" "$work/release/data/small/s"
rm "$work/small.bin"
cp "$bin/orl" "$work/release/VelmoraEac.exe"
echo starter > "$work/starter.exe"

"$bin/orl-publish" keygen "$work/key" > /dev/null
"$bin/orl-publish" "$work/tree" --release 1.0 "$work/release" --full 1.0 --starter "$work/starter.exe" \
  --sign "$work/key/orl-signing.key" > /dev/null
mkdir -p "$work/game"
mv "$work/release" "$work/game/Orvin"
python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("List.mfm"))' \
  "$work/tree/live/VEL-KOR/full/Velmora_Orvin.zip" > "$work/game/Orvin/List.mfm"
rm -rf "$work/tree/live/VEL-KOR/full"

"$bin/orl-devserver" "$work/tree" --state "$work/state" > "$work/devserver.out" &
server=$!
for _ in $(seq 100); do
  [ "$(wc -l < "$work/devserver.out")" -ge 2 ] && break
  sleep 0.1
done
eval "export $(sed -n 's/^\(ORL_[A-Z_]*=.*\)$/\1/p' "$work/devserver.out" | tr '\n' ' ')"
export ORL_TRUSTED_KEYS=$work/key/orl-signing.pub

verify() { (cd "$work/game" && "$bin/orl" --verify > "$work/verify.out"); }
now() { date +%s%N; }
best_verify=0
best_sum=0
for round in 1 2 3; do
  t0=$(now); verify; t1=$(now)
  (cd "$work/game/Orvin" && find . -type f -print0 | xargs -0 sha256sum > /dev/null); t2=$(now)
  v=$((t1 - t0)); s=$((t2 - t1))
  if [ "$best_verify" -eq 0 ] || [ "$v" -lt "$best_verify" ]; then best_verify=$v; fi
  if [ "$best_sum" -eq 0 ] || [ "$s" -lt "$best_sum" ]; then best_sum=$s; fi
done

printf 'x' | dd of="$work/game/Orvin/data/big/7.pak" bs=1 seek=1000000 conv=notrunc status=none
rm "$work/game/Orvin/data/small/s0042"
echo extra > "$work/game/Orvin/data/extra.bin"
if verify; then echo "orl --verify took a changed client for the release" >&2; exit 1; fi
for line in "differs data/big/7.pak" "missing data/small/s0042" "extra data/extra.bin"; do
  grep -qx "$line" "$work/verify.out" || { echo "orl --verify did not report: $line" >&2; exit 1; }
done

files=$(find "$work/game/Orvin" -type f | wc -l)
bytes=$(du -sb "$work/game/Orvin" | cut -f1)
awk -v v="$best_verify" -v s="$best_sum" -v f="$files" -v b="$bytes" 'BEGIN {
  printf "client of %d files, %.0f MB: orl --verify %.0f ms, sha256sum %.0f ms (best of 3)\n", f, b / 1e6, v / 1e6, s / 1e6
  printf "a changed byte, a missing file and an extra file were each reported\n"
  printf "speed ratio orl --verify / sha256sum: %.2f (goal: at least 0.50)\n", s / v
}'
