#!/usr/bin/env bash
# Start-up as a receptionist sees it: from launch to the window showing the sign-in page,
# beside `--headless` from launch to /health answering, on the same data directory and in the
# same run (the window's share is the difference). Needs Xvfb and dbus-run-session.
# Usage: bench/window_start.sh BUILD_DIR [rounds]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
rounds="${2:-3}"
bin="$build/dorvex-desktop"
work="$(mktemp -d /tmp/dorvex-bench-window.XXXXXX)"
chmod 755 "$work"
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
xvfb_pid=""
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill -KILL -- "-$host_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(tr -d ' \n' < "$work/display")"

now_ms() { date +%s%3N; }

# start_host OUT ARGS...: the host in its own process group with a clean environment.
start_host() {
  local out="$1"; shift
  setsid env -i PATH=/usr/bin:/bin DORVEX_DATA_DIR="$work/data" DISPLAY="$display" \
    HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 \
    AUTH_BOOTSTRAP_ADMIN_EMAIL=owner@hotel.test AUTH_BOOTSTRAP_ADMIN_NAME=Owner \
    AUTH_BOOTSTRAP_ADMIN_PASSWORD=First-Pass-123 \
    "$@" > "$out" 2>&1 &
  host_pid=$!
}

# wait_line OUT TEXT: milliseconds until TEXT appears in OUT (limit 120 s).
wait_line() {
  local start; start=$(now_ms)
  for _ in $(seq 2400); do
    grep -qF "$2" "$1" && { echo $(( $(now_ms) - start )); return; }
    sleep 0.05
  done
  echo "timed out waiting for '$2'" >&2; cat "$1" >&2; exit 1
}

stop_host() {
  local desktop
  desktop=$(pgrep -g "$host_pid" -x dorvex-desktop || true)
  kill -TERM ${desktop:-$host_pid} 2>/dev/null || true
  for _ in $(seq 600); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.05; done
  host_pid=""
}

# The first start creates the cluster and migrates; it is not counted.
start_host "$work/first.out" "$bin" --headless
wait_line "$work/first.out" "is ready at" >/dev/null
stop_host

headless=(); windowed=()
for r in $(seq "$rounds"); do
  start_host "$work/h$r.out" "$bin" --headless
  headless+=("$(wait_line "$work/h$r.out" "is ready at")")
  stop_host
  start_host "$work/w$r.out" dbus-run-session -- "$bin"
  windowed+=("$(wait_line "$work/w$r.out" "🪟 Showing /login")")
  stop_host
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
h=$(median "${headless[@]}"); w=$(median "${windowed[@]}")
echo "headless launch → /health 200:      ${headless[*]} ms (median $h)"
echo "window launch → sign-in page shown: ${windowed[*]} ms (median $w)"
echo "the window adds: $(( w - h )) ms (aim: under 500); ratio $(awk -v a="$w" -v b="$h" 'BEGIN{printf "%.2f", a/b}')"
