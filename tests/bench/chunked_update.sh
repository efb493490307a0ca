#!/usr/bin/env bash
# The update from 1.0 to 1.1 of a generated client (four packs of 256 MiB with scattered 64 KiB writes
# and a MiB inserted into one, 200 small files of which 24 change, come or go: make_release_pair), by
# each method in the same run, against what it has to carry at the least:
#   - the floor: the changed bytes, compressed by "zstd -3";
#   - casync: "casync make" of 1.1 (its default chunk sizes), the index and store served over plain
#     HTTP by nginx on loopback, "casync extract --seed" of 1.0 into a new folder;
#   - rsync: "rsync -a -z --no-whole-file --delete" from 1.1 into a copy of 1.0, both local (its delta
#     algorithm, as against a server);
#   - the launcher: orl --drive under Xvfb with a copy of client 1.0, against the tree of
#     "orl-publish --chunked" (it syncs the client from the chunks) and against the plain tree (it
#     downloads and unpacks the update archive, "ORL today": applying it is left to the game's updater,
#     after the hand-over), both served over HTTPS by nginx on loopback;
#   - a fresh install by the launcher into an empty working folder, from the chunks and from the
#     full-client zip.
# For each: bytes downloaded (nginx's body bytes, or rsync's bytes sent and received), bytes written
# to disk (write_bytes of /proc/PID/io, or the output blocks of /usr/bin/time), the time to apply
# (casync extract, rsync, or the launcher's start press to its hand-over) and the peak resident memory
# (the launcher's above its memory at the press). Each is run twice, the methods taking turns: the
# best time is kept, and the largest memory and byte counts. Then the ratios the goals are stated in.
# The fresh installs' times hold the driver's own waits, the same on both: two boxes shown 0.8 s each
# and 0.5 s before the second press.
# Everything runs on disk below /var/tmp (or $TMPDIR), not /dev/shm, so that the bytes written count;
# the files stay in the page cache (the machine has the memory), so reads cost no disk time.
# Until orl-publish takes --chunked, the launcher's rows on chunks are skipped and said to be.
#   tests/bench/chunked_update.sh [BUILD_DIR]
# ORL_BENCH_PACK_MIB=N makes the packs N MiB instead of 256, for a quick trial of the script itself.
set -euo pipefail
build=$(realpath "${1:-build}")
bin=$build/bin
for tool in orl orl-publish make_release_pair run_driven; do
  [ -x "$bin/$tool" ] || { echo "no $bin/$tool: build first" >&2; exit 1; }
done
for tool in zstd casync rsync nginx openssl Xvfb python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 1; }
done
pack_mib=${ORL_BENCH_PACK_MIB:-256}

base=${TMPDIR:-/var/tmp}
# The two releases, casync's store, two published trees and the clients, at most three at once.
need_kib=$(( (pack_mib * 4 * 10 + 2048) * 1024 ))
free_kib=$(df --output=avail -k "$base" | tail -1)
[ "$free_kib" -ge "$need_kib" ] || {
  echo "$base has $((free_kib / 1024)) MiB free, the benchmark needs $((need_kib / 1024)) MiB" >&2
  exit 1
}
work=$(mktemp -d "$base/orl-chunked-bench-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# keep NAME SECONDS KIB WRITTEN [DOWNLOADED]: keeps, over the rounds, the best time of NAME as
# secs[NAME] and the largest of its peak memory, bytes written and bytes downloaded as kib[NAME],
# wrote[NAME] and got[NAME].
declare -A secs kib wrote got
keep() {
  local name=$1
  if [ -z "${secs[$name]:-}" ] || awk -v a="$2" -v b="${secs[$name]}" 'BEGIN { exit !(a < b) }'; then
    secs[$name]=$2
  fi
  [ "${kib[$name]:-0}" -ge "$3" ] || kib[$name]=$3
  [ "${wrote[$name]:-0}" -ge "$4" ] || wrote[$name]=$4
  [ "${got[$name]:-0}" -ge "${5:-0}" ] || got[$name]=${5:-0}
}

# timed NAME COMMAND...: runs the command (its output into $work/NAME.out) under /usr/bin/time and
# keeps its wall time, peak resident memory and bytes written to disk.
timed() {
  local name=$1 seconds peak blocks
  shift
  sync
  /usr/bin/time -f '%e %M %O' -o "$work/time" "$@" > "$work/$name.out" 2> "$work/$name.err" || {
    echo "$name failed:" >&2
    tail -20 "$work/$name.err" >&2
    exit 1
  }
  read -r seconds peak blocks < <(tail -1 "$work/time")
  keep "$name" "$seconds" "$peak" $((blocks * 512))
}

# Four loopback ports that nothing listens on, all different.
free_ports() {
  python3 -c 'import socket
sockets = [socket.socket() for _ in range(4)]
for s in sockets: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in sockets))'
}

# The body bytes nginx has sent on a port so far.
sent_on() {
  awk -v port="$1" '$1 == port { sum += $3 } END { printf "%d\n", sum }' "$work/nginx/sent.log"
}

# A copy of release 1.0 as an installed client of the working folder $1.
client_of_1_0() {
  mkdir -p "$1"
  cp -a "$releases/1.0" "$1/Orvin"
  printf '[Download]\r\nEnableStarter=0\r\n' > "$1/config_stage.ini"
}

echo "generating the releases ($pack_mib MiB packs) in $work"
releases=$work/releases
"$bin/make_release_pair" "$releases" ${ORL_BENCH_PACK_MIB:+--pack-mib "$pack_mib"} > /dev/null
echo starter > "$work/starter.exe"
changed_bytes=$(stat -c %s "$releases/changed")
floor_bytes=$(zstd -3 -q -c "$releases/changed" | wc -c)

# One nginx: casync's files over plain HTTP, each published tree over HTTPS on a port of its own and
# the launcher's web pages (none) on another, the body bytes of every answer logged with the port.
mkdir -p "$work/nginx/temp" "$work/casync" "$work/tree-plain" "$work/tree-chunked" "$work/web"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=ORL bench authority" \
  -keyout "$work/nginx/ca.key" -out "$work/nginx/ca.pem" 2> /dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout "$work/nginx/server.key" -out "$work/nginx/server.csr" 2> /dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$work/nginx/ext"
openssl x509 -req -in "$work/nginx/server.csr" -CA "$work/nginx/ca.pem" -CAkey "$work/nginx/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/nginx/ext" -out "$work/nginx/server.pem" 2> /dev/null
read -r casync_port plain_port chunked_port web_port < <(free_ports)
tls_server() {
  cat << EOF
  server {
    listen 127.0.0.1:$1 ssl;
    server_name localhost;
    ssl_certificate $work/nginx/server.pem;
    ssl_certificate_key $work/nginx/server.key;
    root $2;
  }
EOF
}
cat > "$work/nginx/nginx.conf" << EOF
daemon off;
master_process off;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  log_format sent '\$server_port \$uri \$body_bytes_sent \$status';
  access_log $work/nginx/sent.log sent;
  client_body_temp_path $work/nginx/temp;
  proxy_temp_path $work/nginx/temp;
  fastcgi_temp_path $work/nginx/temp;
  uwsgi_temp_path $work/nginx/temp;
  scgi_temp_path $work/nginx/temp;
  sendfile on;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$casync_port;
    root $work/casync;
  }
$(tls_server "$plain_port" "$work/tree-plain")
$(tls_server "$chunked_port" "$work/tree-chunked")
$(tls_server "$web_port" "$work/web")
}
EOF
touch "$work/nginx/sent.log"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
pids+=($!)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3> "$work/display" 2> /dev/null &
pids+=($!)
for _ in $(seq 100); do
  if (echo > "/dev/tcp/127.0.0.1/$chunked_port") 2> /dev/null && grep -q . "$work/display"; then break; fi
  sleep 0.1
done
(echo > "/dev/tcp/127.0.0.1/$chunked_port") 2> /dev/null || { echo "nginx did not start" >&2; exit 1; }
display=:$(head -1 "$work/display")
[ "$display" != ":" ] || { echo "Xvfb did not start" >&2; exit 1; }

# casync: the store and index of 1.1, then the extract with 1.0 as the seed, everything over HTTP.
# rsync: its delta transfer between two local folders. Two rounds each, taking turns.
timed casync_make casync make --store="$work/casync/store" "$work/casync/1.1.caidx" "$releases/1.1"
store_bytes=$(du -sb "$work/casync/store" | cut -f1)
for _ in 1 2; do
  before=$(sent_on "$casync_port")
  timed casync casync extract --seed="$releases/1.0" --store="http://127.0.0.1:$casync_port/store" \
    "http://127.0.0.1:$casync_port/1.1.caidx" "$work/casync-out"
  keep casync "${secs[casync]}" 0 0 $(($(sent_on "$casync_port") - before))
  diff -r -q "$releases/1.1" "$work/casync-out" > /dev/null || { echo "casync's extract differs from 1.1" >&2; exit 1; }
  rm -rf "$work/casync-out"

  cp -a "$releases/1.0" "$work/rsync-out"
  timed rsync rsync -a -z --no-whole-file --delete --stats "$releases/1.1/" "$work/rsync-out/"
  keep rsync "${secs[rsync]}" 0 0 "$(awk -F': ' '/^Total bytes (sent|received)/ { gsub(/,/, "", $2); sum += $2 }
    END { print sum }' "$work/rsync.out")"
  diff -r -q "$releases/1.1" "$work/rsync-out" > /dev/null || { echo "rsync's copy differs from 1.1" >&2; exit 1; }
  rm -rf "$work/rsync-out"
done
rm -rf "$work/casync"

# The trees: the plain one, and the chunked one when orl-publish takes --chunked.
rm -rf "$work/tree-plain" "$work/tree-chunked"
timed publish_plain "$bin/orl-publish" "$work/tree-plain" --release 1.0 "$releases/1.0" \
  --release 1.1 "$releases/1.1" --starter "$work/starter.exe"
chunked=yes
sync
status=0
/usr/bin/time -f '%e %M %O' -o "$work/time" \
  "$bin/orl-publish" "$work/tree-chunked" --release 1.0 "$releases/1.0" --release 1.1 "$releases/1.1" \
  --starter "$work/starter.exe" --chunked > /dev/null 2> "$work/publish_chunked.err" || status=$?
if [ "$status" -eq 2 ] && grep -q '^usage: orl-publish' "$work/publish_chunked.err"; then
  chunked=no
  mkdir -p "$work/tree-chunked"
elif [ "$status" -ne 0 ]; then
  echo "orl-publish --chunked failed:" >&2
  cat "$work/publish_chunked.err" >&2
  exit 1
else
  read -r seconds peak _ < <(tail -1 "$work/time")
  keep publish_chunked "$seconds" "$peak" 0
  [ -f "$work/tree-chunked/live/real/1.1.cidx" ] || {
    echo "orl-publish --chunked wrote no live/real/1.1.cidx" >&2
    exit 1
  }
fi

# drive NAME PORT FOLDER: the launcher in the working folder against the tree on the port; keeps its
# time from the press to the hand-over, its peak memory above the press, the bytes it wrote in
# between and the bytes nginx sent it.
declare -A handover
drive() {
  local name=$1 port=$2 folder=$3 before line idle peak
  mkdir -p "$work/runtime" "$work/state-$name"
  chmod 700 "$work/runtime"
  before=$(sent_on "$port")
  sync
  line=$(DISPLAY=$display ORL_UPDATE_HOST=https://localhost:$port ORL_WEB_HOST=https://localhost:$web_port \
    ORL_COMMUNITY_HOST=https://localhost:$web_port ORL_CA_BUNDLE=$work/nginx/ca.pem \
    XDG_RUNTIME_DIR=$work/runtime XDG_STATE_HOME=$work/state-$name \
    QT_LOGGING_RULES=qt.webenginecontext=false \
    "$bin/run_driven" --timeout 600 --log "$work/$name.log" "$folder" -- \
    "$bin/orl" --drive --drive-delay 500 2> "$work/$name.err") || {
    echo "the launcher's run $name did not hand over: $line" >&2
    tail -30 "$work/$name.log" >&2
    exit 1
  }
  field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<< "$line"; }
  idle=$(field idle_kib)
  peak=$(field peak_kib)
  keep "$name" "$(field press_to_handover_s)" $((peak - idle)) "$(field written_bytes)" \
    $(($(sent_on "$port") - before))
  handover[$name]=$(field handover)
}

# Stops when the client folder $2 does not hold every file of release 1.1 as it is, or still holds a
# file that 1.1 removed (files the launcher keeps beside them aside); $1 says how it came about.
check_1_1() {
  local differences path
  differences=$(diff -r -q "$releases/1.1" "$2" | grep -v "^Only in $2" || true)
  while read -r path; do
    [ ! -e "$2/$path" ] || differences+=" $path is left over;"
  done < <(comm -23 <(cd "$releases/1.0" && find . -type f | sort) <(cd "$releases/1.1" && find . -type f | sort))
  [ -z "$differences" ] || { echo "the client $1 differs from 1.1: $differences" >&2; exit 1; }
}

trees=plain
[ "$chunked" = no ] || trees="chunked plain"
for _ in 1 2; do
  for tree in $trees; do
    port=${tree}_port
    client_of_1_0 "$work/run-$tree"
    drive "update_$tree" "${!port}" "$work/run-$tree"
    [ "$tree" = plain ] || check_1_1 "synced from chunks" "$work/run-$tree/Orvin"
    rm -rf "$work/run-$tree"
  done
  for tree in $trees; do
    port=${tree}_port
    mkdir -p "$work/fresh-$tree"
    printf '[Download]\r\nEnableStarter=0\r\n' > "$work/fresh-$tree/config_stage.ini"
    drive "install_$tree" "${!port}" "$work/fresh-$tree"
    check_1_1 "installed from the $tree tree" "$work/fresh-$tree/Orvin"
    rm -rf "$work/fresh-$tree"
  done
done

mib() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1048576 }'; }
row() { printf '%-44s %14s %14s %10s %12s\n' "$@"; }
echo
echo "update 1.0 -> 1.1 of a $(mib "$(du -sb "$releases/1.1" | cut -f1)") MiB client; changed bytes: $(mib "$changed_bytes") MiB"
echo "preparation: casync make ${secs[casync_make]} s (store $(mib "$store_bytes") MiB), orl-publish ${secs[publish_plain]} s${secs[publish_chunked]:+, orl-publish --chunked ${secs[publish_chunked]} s}"
echo
row "method" "downloaded MiB" "written MiB" "time s" "peak MiB"
row "floor: zstd -3 of the changed bytes" "$(mib "$floor_bytes")" "$(mib "$changed_bytes")" "-" "-"
row "casync extract --seed 1.0 over HTTP" "$(mib "${got[casync]}")" "$(mib "${wrote[casync]}")" "${secs[casync]}" \
  "$(mib $((kib[casync] * 1024)))"
row "rsync -a -z --no-whole-file" "$(mib "${got[rsync]}")" "$(mib "${wrote[rsync]}")" "${secs[rsync]}" \
  "$(mib $((kib[rsync] * 1024)))"
# launcher_row TITLE NAME: a launcher run's row, its memory above the press; "skipped" when it did not run.
launcher_row() {
  if [ -z "${secs[$2]:-}" ]; then
    row "$1" "skipped" "" "" ""
    return
  fi
  row "$1" "$(mib "${got[$2]}")" "$(mib "${wrote[$2]}")" "${secs[$2]}" "+$(mib $((kib[$2] * 1024)))"
}
launcher_row "launcher, sync from chunks" update_chunked
launcher_row "launcher today, update archive (to hand-over)" update_plain
launcher_row "fresh install from chunks" install_chunked
launcher_row "fresh install from the full-client zip" install_plain
echo "(launcher: time from the start press to the hand-over (${handover[update_chunked]:+${handover[update_chunked]} on chunks, }${handover[update_plain]} on the update archive);" \
  "memory: peak above the resident memory at the press)"
echo

if [ "$chunked" = no ]; then
  echo "launcher rows on chunks skipped: orl-publish does not take --chunked yet"
  awk -v pb="${got[update_plain]}" -v fb="$floor_bytes" -v cb="${got[casync]}" -v pt="${secs[update_plain]}" \
    -v ct="${secs[casync]}" -v rt="${secs[rsync]}" 'BEGIN {
    printf "for comparison, the launcher today: bytes / floor %.2f, bytes / casync %.2f, time / casync extract %.2f, time / rsync %.2f\n", pb / fb, pb / cb, pt / ct, pt / rt
  }'
  exit 0
fi
awk -v lb="${got[update_chunked]}" -v fb="$floor_bytes" -v cb="${got[casync]}" -v lt="${secs[update_chunked]}" \
  -v ct="${secs[casync]}" -v rt="${secs[rsync]}" -v lw="${wrote[update_chunked]}" -v chb="$changed_bytes" \
  -v lk="${kib[update_chunked]}" -v ic="${secs[install_chunked]}" -v iz="${secs[install_plain]}" 'BEGIN {
  printf "launcher bytes / floor: %.2f (goal <= 1.4): %s\n", lb / fb, lb / fb <= 1.4 ? "yes" : "NO"
  printf "launcher bytes / casync bytes: %.2f (goal < 1): %s\n", lb / cb, lb < cb ? "yes" : "NO"
  printf "launcher time / casync extract time: %.2f (goal <= 0.5): %s\n", lt / ct, lt <= 0.5 * ct ? "yes" : "NO"
  printf "launcher time / rsync time: %.2f (goal <= 3): %s\n", lt / rt, lt <= 3 * rt ? "yes" : "NO"
  printf "launcher bytes written / changed bytes: %.2f (goal <= 3): %s\n", lw / chb, lw <= 3 * chb ? "yes" : "NO"
  printf "launcher peak memory above the press: %.0f MB (goal <= 150): %s\n", lk * 1024 / 1e6, lk * 1024 <= 150e6 ? "yes" : "NO"
  printf "fresh install, chunks / zip time: %.2f (goal <= 1): %s\n", ic / iz, ic <= iz ? "yes" : "NO"
}'
