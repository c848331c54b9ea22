#!/usr/bin/env bash
# Prints what the web side costs the board: vorlane-board bench (STAT round trip and 77-track
# passes) against vorlane-headless without --web, and with --web and 20 clients following the
# live news; and the server's processor time for the same bench with and without them.
#   tools/web_figures.sh [BUILD_DIR]     (default build/release)
set -euo pipefail
build=${1:-build/release}
headless=$build/src/headless/vorlane-headless
board=$build/src/board/vorlane-board
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/lib"
head -c $((77 * 4384)) /dev/urandom >"$work/lib/bench.dsk"

# Starts the server with the given extra options; sets port and server.
start() {
  "$headless" --virtual --drive "0=$work/lib/bench.dsk" "$@" >"$work/out" 2>&1 &
  server=$!
  pids+=("$server")
  for _ in $(seq 100); do grep -q "serving" "$work/out" && break; sleep 0.1; done
  port=$(sed -n 's/.*serving \([^ ]*\) at.*/\1/p' "$work/out" | head -1)
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
run() {
  local label=$1
  local before after
  before=$(cpu_ticks "$server")
  echo "== $label"
  "$board" --port "$port" bench --samples 500 --passes 3
  after=$(cpu_ticks "$server")
  echo "   server CPU during the bench: $(( (after - before) * 1000 / $(getconf CLK_TCK) )) ms"
}

start
run "without the web server"
kill "$server"; wait "$server" 2>/dev/null || true

start --images "$work/lib" --web 127.0.0.1:0
for _ in $(seq 100); do grep -q "web page at" "$work/out" && break; sleep 0.1; done
url=$(sed -n 's/.*web page at \([^ ]*\).*/\1/p' "$work/out" | head -1)
run "with the web server, nobody following"
for _ in $(seq 20); do
  curl -sN "${url}api/events" >/dev/null &
  pids+=("$!")
done
sleep 1
run "with the web server and 20 clients following the live news"
