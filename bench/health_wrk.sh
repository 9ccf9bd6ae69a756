#!/usr/bin/env bash
# GET /health of dorvex-server against nginx answering the identical JSON body, same machine,
# same run. Prints requests/s, p50/p99 latency, and the server's resident memory idle and under
# load. Usage: bench/health_wrk.sh BUILD_DIR [seconds] [connections] [rounds]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
seconds="${2:-10}"
conns="${3:-64}"
rounds="${4:-3}"
work="$(mktemp -d /tmp/dorvex-bench.XXXXXX)"
chmod 755 "$work"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  "$build/tests/dorvex-test-pg" stop "$work/pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  while :; do
    p=$(shuf -i 20000-60000 -n 1)
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}
rss_kb() { awk '/^VmRSS/{print $2}' "/proc/$1/status"; }

"$build/tests/dorvex-test-pg" start "$work/pg" >/dev/null
port=$(sed -n 's/^port=//p' "$work/pg/cluster.info")
user=$(sed -n 's/^user=//p' "$work/pg/cluster.info")
password=$(sed -n 's/^password=//p' "$work/pg/cluster.info")

body='{"data":{"service":"Dorvex-HotelERP","status":"ok"},"errors":null,"message":"","success":true}'
ours=$(free_port)
theirs=$(free_port)
cat > "$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$theirs;
    location = /health {
      default_type "application/json; charset=utf-8";
      return 200 '$body';
    }
  }
}
CONF
nginx -c "$work/nginx.conf"

(cd "$work" && DATABASE_URL="postgres://$user:$password@127.0.0.1:$port/postgres" \
  JWT_SECRET="bench-secret-0123456789abcdef0123456789" PORT=$ours RATE_LIMIT=1000000000 \
  exec "$build/dorvex-server" >/dev/null 2>"$work/server.log") &
server_pid=$!
for _ in $(seq 1 100); do
  curl -fs "http://127.0.0.1:$ours/health" >/dev/null 2>&1 && break
  sleep 0.1
done
[ "$(curl -s "http://127.0.0.1:$ours/health")" = "$body" ] || { echo "bodies differ"; exit 1; }
[ "$(curl -s "http://127.0.0.1:$theirs/health")" = "$body" ] || { echo "nginx body differs"; exit 1; }

idle=$(rss_kb "$server_pid")
run_wrk() { wrk -t2 -c"$conns" -d"${seconds}s" --latency "$1"; }
rps() { echo "$1" | awk '/Requests\/sec/{print $2}'; }
pct() { echo "$1" | awk -v p="$2" '$1==p{print $2}'; }
# wrk prints latencies with units; in microseconds for sorting.
micros() { awk '{v=$1; if (v ~ /us$/) {sub(/us$/,"",v); print v} else if (v ~ /ms$/) {sub(/ms$/,"",v); print v*1000} else {sub(/s$/,"",v); print v*1000000}}'; }
median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
ms() { awk '{printf "%.2fms", $1/1000}'; }
# Warm both, then measure in alternating rounds: the machine's speed drifts over a run, and
# alternating keeps both servers on the same footing. Medians are reported.
wrk -t2 -c"$conns" -d2s "http://127.0.0.1:$ours/health" >/dev/null
wrk -t2 -c"$conns" -d2s "http://127.0.0.1:$theirs/health" >/dev/null
( while kill -0 "$server_pid" 2>/dev/null; do r=$(rss_kb "$server_pid"); echo "$r"; sleep 0.2; done ) > "$work/rss" &
sampler=$!
: > "$work/ours"; : > "$work/theirs"
for round in $(seq 1 "$rounds"); do
  o=$(run_wrk "http://127.0.0.1:$ours/health")
  t=$(run_wrk "http://127.0.0.1:$theirs/health")
  echo "$(rps "$o") $(pct "$o" 50% | micros) $(pct "$o" 99% | micros)" >> "$work/ours"
  echo "$(rps "$t") $(pct "$t" 50% | micros) $(pct "$t" 99% | micros)" >> "$work/theirs"
  echo "round $round: dorvex-server $(rps "$o") req/s, nginx $(rps "$t") req/s"
done
kill "$sampler" 2>/dev/null || true
peak=$(sort -n "$work/rss" | tail -1)

col() { awk -v c="$2" '{print $c}' "$work/$1" | median; }
r1=$(col ours 1); r2=$(col theirs 1)
echo "GET /health, wrk -t2 -c$conns, $rounds alternating rounds of ${seconds}s on $(nproc) cores (medians)"
printf '%-14s %12s %10s %10s\n' "" "requests/s" "p50" "p99"
printf '%-14s %12s %10s %10s\n' "dorvex-server" "$r1" "$(col ours 2 | ms)" "$(col ours 3 | ms)"
printf '%-14s %12s %10s %10s\n' "nginx" "$r2" "$(col theirs 2 | ms)" "$(col theirs 3 | ms)"
awk -v a="$r1" -v b="$r2" 'BEGIN{printf "ratio dorvex/nginx: %.2f\n", a/b}'
echo "dorvex-server resident memory: idle $((idle / 1024)) MiB, under load $((peak / 1024)) MiB"
