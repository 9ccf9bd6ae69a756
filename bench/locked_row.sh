#!/usr/bin/env bash
# One room row held FOR UPDATE by another session while 200 clients PATCH that room: prints the
# latency of /health asked meanwhile (p50, p99, max) and how the PATCHes were answered (the
# share of 503 "server busy" answers). Prints figures, asserts nothing.
# Usage: bench/locked_row.sh BUILD_DIR [clients] [seconds the row stays locked]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
clients="${2:-200}"
hold="${3:-12}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/dorvex-locked.XXXXXX)"
chmod 755 "$work"
server_pid=""
locker_pid=""
cleanup() {
  [ -n "$locker_pid" ] && kill "$locker_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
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

"$build/tests/dorvex-test-pg" start "$work/pg" >/dev/null
port=$(sed -n 's/^port=//p' "$work/pg/cluster.info")
user=$(sed -n 's/^user=//p' "$work/pg/cluster.info")
password=$(sed -n 's/^password=//p' "$work/pg/cluster.info")
url="postgres://$user:$password@127.0.0.1:$port/postgres"
ours=$(free_port)

(cd "$work" && DATABASE_URL="$url" JWT_SECRET="bench-secret-0123456789abcdef0123456789" \
  AUTH_BOOTSTRAP_ADMIN_EMAIL=admin@example.com AUTH_BOOTSTRAP_ADMIN_NAME=Admin \
  AUTH_BOOTSTRAP_ADMIN_PASSWORD=AdminPass123 PORT=$ours RATE_LIMIT=1000000000 \
  exec "$build/dorvex-server" >/dev/null 2>"$work/server.log") &
server_pid=$!
for _ in $(seq 1 100); do
  curl -fs "http://127.0.0.1:$ours/health" >/dev/null 2>&1 && break
  sleep 0.1
done
python3 "$here/locked_row.py" "$ours" "$url" "$clients" "$hold"
