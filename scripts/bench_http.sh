#!/usr/bin/env bash
# Benchmarks the HTTP front end: requests per second for GET / and a missing
# page, side by side with nginx (one worker, no keep-alive) serving the same
# bytes as static files, both driven by the same wrk client; then start-up
# time to a listening socket and idle memory of the moorlet program.
#
# Moorlet's answers carry no Content-Length: the connection's close ends the
# body. wrk handles such an answer badly (it counts a read error and opens a
# second connection that it closes at once, wg/wrk#462), so nginx is set to
# frame its answers the same way (ssi on, which drops the length, and no
# chunking): the same bytes and the same framing on both sides. A row with
# nginx's usual framing follows for comparison.
#
# Installs wrk and nginx-light, builds into build-bench (BUILD_DIR to change),
# and runs every server and client inside a private network namespace that
# has nothing but loopback. Run as root. Each figure is the median of ROUNDS
# rounds (5) of runs of DURATION seconds (5), moorlet and nginx taking turns
# so that other load on the machine weighs on both alike; CONNECTIONS (the wrk
# connection counts, "4 64") and THREADS (wrk's threads, "1 2": one, and
# wrk's own default of two) may be set too. Beside each rate stands the
# server's CPU time per request, which shows the cost of an answer even when
# the client, not the server, sets the pace.
#
# With wrk's one thread the servers run on the first processor and wrk on the
# second. Left to the scheduler, the client and the server now and then share
# one processor for a while, and such spells, falling on either server at
# random, made single rounds differ by up to 15 %. With two client threads
# nothing is pinned: client and server share the processors as the scheduler
# sees fit.
set -euo pipefail
SELF=$(readlink -f "$0")
cd "$(dirname "$SELF")/.."
BUILD=${BUILD_DIR:-build-bench}
DURATION=${DURATION:-5}
ROUNDS=${ROUNDS:-5}
CONNECTIONS=${CONNECTIONS:-4 64}
THREADS=${THREADS:-1 2}
OURS_PORT=18080
NGINX_PORT=18081
FIXED_PORT=18082
NGINX_LENGTH_PORT=18083

if [ "${1:-}" != "--inside" ]; then
  missing=()
  for p in wrk nginx-light; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    # The package starts a system nginx where it can; these runs need none.
    if [ -s /run/nginx.pid ]; then nginx -s quit 2>/dev/null || true; fi
  fi
  mkdir -p "$BUILD"
  if ! { cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DMOORLET_TESTS=OFF &&
         cmake --build "$BUILD" -j2 --target moorlet bench_http_server bench_startup; } \
       >"$BUILD/bench-build.log" 2>&1; then
    tail -30 "$BUILD/bench-build.log"
    echo "build failed; the whole log is $BUILD/bench-build.log" >&2
    exit 1
  fi
  exec unshare --net "$SELF" --inside
fi

# From here on: inside the private network namespace.
ip link set lo up
WORK=$(mktemp -d /tmp/moorlet-bench-http-XXXXXX)
chmod 755 "$WORK"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

wait_for_port() {
  for _ in $(seq 1 200); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# Moorlet's front end with the real dispatcher over an empty database. Its
# console log goes where nginx's access log goes: to a file.
"$BUILD/bench/bench_http_server" "$OURS_PORT" "$WORK/data" >"$WORK/moorlet.log" 2>&1 &
pids+=($!)
OURS_PID=$!
wait_for_port "$OURS_PORT"

# nginx serves the very bytes Moorlet answered with.
mkdir -p "$WORK/www"
curl -s -o "$WORK/www/index.html" "http://127.0.0.1:$OURS_PORT/"
curl -s -o "$WORK/www/missing" "http://127.0.0.1:$OURS_PORT/missing"
chmod 644 "$WORK/www/"*
cat >"$WORK/nginx.conf" <<CONF
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log $WORK/nginx-access.log;
  default_type text/html;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/www;
    ssi on;
    chunked_transfer_encoding off;
  }
  server {
    listen 127.0.0.1:$NGINX_LENGTH_PORT;
    root $WORK/www;
  }
}
CONF
nginx -c "$WORK/nginx.conf" -p "$WORK" -g 'daemon off;' &
pids+=($!)
wait_for_port "$NGINX_PORT"
NGINX_WORKER_PID=$(pgrep -P "$(cat "$WORK/nginx.pid")" | head -1)

# The front end alone: the same bytes without the dispatcher behind it.
"$BUILD/bench/bench_http_server" "$FIXED_PORT" "$WORK/data-fixed" --fixed-body "$WORK/www/missing" \
  >"$WORK/moorlet-fixed.log" 2>&1 &
pids+=($!)
FIXED_PID=$!
wait_for_port "$FIXED_PORT"

# Pins the servers and the client as described at the top for wrk with $1
# threads; on a single processor nothing is pinned.
client=()
place() {
  local server_cpus="0-$(($(nproc) - 1))"
  client=()
  if [ "$1" = 1 ] && [ "$(nproc)" -ge 2 ]; then
    server_cpus=0
    client=(taskset -c 1)
  fi
  for pid in "$OURS_PID" "$NGINX_WORKER_PID" "$FIXED_PID"; do
    taskset -a -p -c "$server_cpus" "$pid" >/dev/null
  done
}

# CPU time (user and system, in clock ticks) of every thread of process $1.
cpu_ticks() { cat /proc/"$1"/task/*/stat | awk '{ t += $14 + $15 } END { print t }'; }

# "<requests per second> <server CPU microseconds per request>" for URL $1
# served by process $2. The CPU figure does not depend on whether wrk or the
# server is the bottleneck: with wrk's one thread busy all the time (as at
# -t1 -c64 on two cores), the request rate is wrk's, not the server's.
rate() {
  local before after
  before=$(cpu_ticks "$2")
  "${client[@]}" wrk -t"$threads" -c"$connections" -d"${DURATION}s" -H 'Connection: close' "$1" >"$WORK/wrk.out"
  after=$(cpu_ticks "$2")
  awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    /requests in/ { n = $1 }
    /^Requests\/sec:/ { r = $2 }
    END { printf "%s %.1f\n", r, ticks * 1e6 / hz / n }' "$WORK/wrk.out"
}

median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Compares `ours` (a URL served by process `ours_pid`) with nginx serving
# `path` on `port`. The ratio is the median of each round's own ratio: the
# two runs of a round are seconds apart, so a slower spell of the machine
# weighs on both. Who goes first alternates from round to round.
compare() {
  local label=$1 ours=$2 ours_pid=$3 path=$4 port=${5:-$NGINX_PORT} a=() b=() ca=() cb=() ratios=()
  local theirs="http://127.0.0.1:$port$path" r s
  rate "$ours" "$ours_pid" >/dev/null  # warm-up
  for round in $(seq 1 "$ROUNDS"); do
    if ((round % 2)); then
      r=($(rate "$ours" "$ours_pid"))
      s=($(rate "$theirs" "$NGINX_WORKER_PID"))
    else
      s=($(rate "$theirs" "$NGINX_WORKER_PID"))
      r=($(rate "$ours" "$ours_pid"))
    fi
    a+=("${r[0]}")
    ca+=("${r[1]}")
    b+=("${s[0]}")
    cb+=("${s[1]}")
    ratios+=("$(awk -v x="${r[0]}" -v y="${s[0]}" 'BEGIN { printf "%.3f", x / y }')")
  done
  printf "%-32s %14s %14s %8s %11s %11s\n" "$label" "$(echo "${a[*]}" | median)" \
    "$(echo "${b[*]}" | median)" "$(echo "${ratios[*]}" | median | awk '{ printf "%.2f", $1 }')" \
    "$(echo "${ca[*]}" | median)" "$(echo "${cb[*]}" | median)"
}

for threads in $THREADS; do
  place "$threads"
  for connections in $CONNECTIONS; do
    echo "HTTP front end vs nginx: wrk -t$threads -c$connections, Connection: close, loopback;"
    echo "median of $ROUNDS rounds of ${DURATION}s runs, taking turns; ratio: median of the rounds' ratios"
    if [ ${#client[@]} -gt 0 ]; then echo "servers on processor 0, wrk on processor 1"; fi
    printf "%-32s %14s %14s %8s %11s %11s\n" "request" "moorlet req/s" "nginx req/s" "ratio" \
      "moorlet us" "nginx us"
    compare "GET / (search page, empty)" "http://127.0.0.1:$OURS_PORT/" "$OURS_PID" /
    compare "GET /missing (404 page)" "http://127.0.0.1:$OURS_PORT/missing" "$OURS_PID" /missing
    compare "front end alone, same bytes" "http://127.0.0.1:$FIXED_PORT/missing" "$FIXED_PID" /missing
    compare "GET /, nginx with Content-Length" "http://127.0.0.1:$OURS_PORT/" "$OURS_PID" / \
      "$NGINX_LENGTH_PORT"
    echo "(goal: ratio >= 1.0 in the first three rows; \"us\": server CPU time per request)"
    echo
  done
done
echo
"$BUILD/bench/bench_startup" "$BUILD/src/app/moorlet" 10
