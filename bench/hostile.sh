#!/usr/bin/env bash
# The hostile-client list against a running dorvex-server: slowloris, oversized header and body,
# chunked abuse, long tokens, readers that never read, and descriptor exhaustion. For each
# attack it prints whether the server survived, its peak resident memory, and /health latency
# measured from another client address while the attack runs. Prints figures, asserts nothing.
# The server starts with the default soft limit of 1,024 descriptors (it raises it itself).
# Usage: bench/hostile.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/dorvex-hostile.XXXXXX)"
chmod 755 "$work"
server_pid=""
cleanup() {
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
ours=$(free_port)

(cd "$work" && ulimit -Sn 1024 && DATABASE_URL="postgres://$user:$password@127.0.0.1:$port/postgres" \
  JWT_SECRET="bench-secret-0123456789abcdef0123456789" PORT=$ours RATE_LIMIT=1000000000 \
  exec "$build/dorvex-server" >/dev/null 2>"$work/server.log") &
server_pid=$!
for _ in $(seq 1 100); do
  curl -fs "http://127.0.0.1:$ours/health" >/dev/null 2>&1 && break
  sleep 0.1
done
echo "descriptor limit of the server: $(awk '/Max open files/{print $4 " soft, " $5 " hard"}' "/proc/$server_pid/limits")"
python3 "$here/hostile_attacks.py" "$ours" "$server_pid"
