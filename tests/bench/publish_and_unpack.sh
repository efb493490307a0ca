#!/usr/bin/env bash
# Publishing and unpacking at game scale, each beside the common tool that does the same job, in the
# same run on the same generated client (about 1 GB in 19,000 files: media that does not compress,
# textures, programs, map data and scripts; 1.1 differs from 1.0 as a patch would), files in /dev/shm:
#   - orl-publish of the pair (1.0 as the full client, the update from 1.0 to 1.1) against
#     "zip -r -6" of release 1.0: time and peak memory;
#   - "orl-liza pack" of that update's payload against "lz4 -9": time and size;
#   - the launcher's extractor on the published full-client zip against "unzip" and
#     "python3 -m zipfile -e": time;
#   - orl-publish of a pair of generated 20 GB clients (mostly holes): time and peak memory.
# Best of two rounds (three for the extraction), the tools taking turns.
#   tests/bench/publish_and_unpack.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
bin=$build/bin
for tool in orl-publish orl-liza make_bench_client unpack_zip; do
  [ -x "$bin/$tool" ] || { echo "no $bin/$tool: build first" >&2; exit 1; }
done
for tool in zip unzip lz4 python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 1; }
done

work=$(mktemp -d /dev/shm/orl-publish-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bin/make_bench_client" "$work/1.0" 1.0
"$bin/make_bench_client" "$work/1.1" 1.1
echo starter > "$work/starter.exe"

# timed NAME COMMAND...: runs the command, keeps its best wall time in seconds and its largest peak
# resident memory in KiB as best_NAME and peak_NAME.
declare -A best peak
timed() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" > /dev/null
  read -r seconds kib < "$work/time"
  if [ -z "${best[$name]:-}" ] || awk -v a="$seconds" -v b="${best[$name]}" 'BEGIN { exit !(a < b) }'; then
    best[$name]=$seconds
  fi
  if [ -z "${peak[$name]:-}" ] || [ "$kib" -gt "${peak[$name]}" ]; then peak[$name]=$kib; fi
}

publish() {
  rm -rf "$work/tree"
  timed publish "$bin/orl-publish" "$work/tree" --release 1.0 "$work/1.0" --release 1.1 "$work/1.1" \
    --full 1.0 --starter "$work/starter.exe"
}
reference_zip() {
  rm -f "$work/ref.zip"
  timed zip sh -c 'cd "$1" && exec zip -q -r -6 "$2" .' sh "$work/1.0" "$work/ref.zip"
}
for round in 1 2; do publish; reference_zip; done
rm -f "$work/ref.zip"

# The update's payload as the launcher unpacks it, packed by both tools.
archive=$work/tree/live/real/dat/1.0_to_1.1.dat
"$bin/orl-liza" unpack "$archive" "$work/payload"
for round in 1 2; do
  timed liza "$bin/orl-liza" pack "$work/payload" "$work/payload.liza"
  timed lz4 lz4 -9 -q -f "$work/payload" "$work/payload.lz4"
done
"$bin/orl-liza" unpack "$work/payload.liza" "$work/payload.back"
cmp -s "$work/payload" "$work/payload.back" || { echo "orl-liza unpack gave different bytes" >&2; exit 1; }
payload_bytes=$(stat -c %s "$work/payload")
liza_bytes=$(stat -c %s "$work/payload.liza")
lz4_bytes=$(stat -c %s "$work/payload.lz4")
archive_bytes=$(stat -c %s "$archive")
rm -f "$work/payload" "$work/payload.back" "$work/payload.liza" "$work/payload.lz4"

# The published full-client zip, unpacked by each.
zip_file=$work/tree/live/VEL-KOR/full/Velmora_Orvin.zip
for round in 1 2 3; do
  rm -rf "$work/x"
  timed extractor "$bin/unpack_zip" "$zip_file" "$work/x"
  rm -rf "$work/u"
  timed unzip unzip -q -o "$zip_file" -d "$work/u"
  rm -rf "$work/p"
  timed python python3 -m zipfile -e "$zip_file" "$work/p"
done
diff -rq "$work/x" "$work/u" > /dev/null || { echo "the extractor and unzip disagree" >&2; exit 1; }
differences=$(diff -rq "$work/1.0" "$work/x" | grep -v ': List.mfm$' || true)
[ -z "$differences" ] || { echo "the unpacked client differs from release 1.0: $differences" >&2; exit 1; }
unpacked_bytes=$(du -sb "$work/x" | cut -f1)
files=$(find "$work/x" -type f | wc -l)
rm -rf "$work/x" "$work/u" "$work/p" "$work/tree" "$work/1.0" "$work/1.1"

# Two clients of 20 GB: one GiB files that are mostly holes, beside the small files.
"$bin/make_bench_client" "$work/big1.0" 1.0 --sparse-gb 19
"$bin/make_bench_client" "$work/big1.1" 1.1 --sparse-gb 19
timed big "$bin/orl-publish" "$work/bigtree" --release 1.0 "$work/big1.0" --release 1.1 "$work/big1.1" \
  --full 1.0 --starter "$work/starter.exe"
big_bytes=$(du -sb --apparent-size "$work/big1.0" | cut -f1)

awk -v pub="${best[publish]}" -v pubk="${peak[publish]}" -v zip="${best[zip]}" -v zipk="${peak[zip]}" \
  -v liza="${best[liza]}" -v lz4="${best[lz4]}" -v lizak="${peak[liza]}" \
  -v pb="$payload_bytes" -v lb="$liza_bytes" -v zb="$lz4_bytes" -v ab="$archive_bytes" \
  -v ex="${best[extractor]}" -v exk="${peak[extractor]}" -v uz="${best[unzip]}" -v py="${best[python]}" \
  -v ub="$unpacked_bytes" -v files="$files" \
  -v big="${best[big]}" -v bigk="${peak[big]}" -v bb="$big_bytes" 'BEGIN {
  printf "publish of the pair: orl-publish %.2f s, peak %.0f MiB; zip -r -6 of 1.0 %.2f s, peak %.0f MiB\n", pub, pubk / 1024, zip, zipk / 1024
  printf "  time ratio orl-publish / zip: %.2f (goal: at most 1.20), peak under 512 MiB: %s\n", pub / zip, pubk < 512 * 1024 ? "yes" : "NO"
  printf "update payload of %.0f MB: orl-liza pack %.2f s (peak %.0f MiB) to %d bytes (ratio %.4f, archive %d bytes); lz4 -9 %.2f s to %d bytes (ratio %.4f)\n", pb / 1e6, liza, lizak / 1024, lb, lb / pb, ab, lz4, zb, zb / pb
  printf "  size ratio orl-liza / lz4 -9: %.4f (goal: at most 1), time ratio: %.2f (goal: at most 1)\n", lb / zb, liza / lz4
  printf "extraction of %d files, %.0f MB: extractor %.2f s (peak %.0f MiB), unzip %.2f s, python3 -m zipfile -e %.2f s\n", files, ub / 1e6, ex, exk / 1024, uz, py
  printf "  rate ratio against unzip: %.2f (goal: at least 3), against python3 zipfile: %.2f (goal: at least 1.5)\n", uz / ex, py / ex
  printf "publish of a pair of %.1f GB clients: %.1f s, peak %.0f MiB (goal: under 512 MiB): %s\n", bb / 1e9, big, bigk / 1024, bigk < 512 * 1024 ? "yes" : "NO"
}'
