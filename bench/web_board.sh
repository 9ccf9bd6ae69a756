#!/usr/bin/env bash
# The web client's room board in Chromium (see web_board.mjs). Needs the built client in web/dist.
# Usage: bench/web_board.sh [BUILD_DIR] [rounds]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ ! -f "$here/web/dist/index.html" ]; then
  echo "web_board: web/dist is not built (make web)" >&2
  exit 1
fi
exec node "$here/bench/web_board.mjs" "${2:-7}"
