#!/usr/bin/env bash
# Figures for the arm64 server under emulation beside the native one, in the same run:
# vorlane-board's bench against each, then each server's processor time while the board is
# silent and its resident memory. Printed, never judged. Not a Raspberry Pi's figures: qemu
# translates every arm64 instruction, but system calls and pseudo-terminals run on this machine's
# kernel at its speed; a Pi's own are measured on the Pi.
#   tests/pi/emulated_bench.sh ARM64_BUILD_DIR NATIVE_BUILD_DIR [IDLE_SECONDS]
set -euo pipefail

pi_build=$(cd "${1:?usage: emulated_bench.sh ARM64_BUILD_DIR NATIVE_BUILD_DIR [IDLE_SECONDS]}" && pwd)
native_build=$(cd "${2:?usage: emulated_bench.sh ARM64_BUILD_DIR NATIVE_BUILD_DIR [IDLE_SECONDS]}" && pwd)
idle_seconds=${3:-10}
board=$native_build/src/board/vorlane-board
track=4384
tracks=77

work=$(mktemp -d)
# The programs run in a home of their own: nothing they keep for a user comes from the real
# user's folders or is left there.
mkdir "$work/home"
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_STATE_HOME XDG_DATA_HOME XDG_CACHE_HOME STATE_DIRECTORY
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
head -c $((track * tracks)) /dev/urandom > "$work/bench.dsk"

# Starts a server (the command given) on a pseudo-terminal and sets server_pid and port.
start() {
  "$@" --virtual --drive 0="$work/bench.dsk" > "$work/server.txt" 2>&1 &
  server_pid=$!
  local i
  for ((i = 0; i < 600; i++)); do
    grep -q ' serving ' "$work/server.txt" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.txt" >&2; exit 1; }
    sleep 0.1
  done
  port=$(sed -n '1s/^vorlane-headless: serving \([^ ]*\) .*/\1/p' "$work/server.txt")
  [ -n "$port" ] || { echo "emulated_bench: no server started: $*" >&2; exit 1; }
}
stop() {
  kill -TERM "$server_pid"
  wait "$server_pid" || true
  server_pid=
}

echo "=== native amd64 vorlane-headless ($(file -bL "$native_build/src/headless/vorlane-headless" | cut -d, -f1-2))"
start "$native_build/src/headless/vorlane-headless"
"$board" --port "$port" bench
stop

echo
echo "=== arm64 vorlane-headless under qemu-aarch64-static (emulated here: not a Pi's figures)"
start qemu-aarch64-static -L /usr/aarch64-linux-gnu "$pi_build/src/headless/vorlane-headless"
"$board" --port "$port" bench

stop

# At rest: the board silent, each server waiting on its port, then its resident memory (for the
# arm64 one, qemu's: the translator and its code cache are most of it).
# utime and stime are fields 14 and 15 of /proc/PID/stat, after the name in parentheses.
ticks() { sed 's/^.*) //' "/proc/$server_pid/stat" | awk '{print $12 + $13}'; }
hz=$(getconf CLK_TCK)
at_rest() {
  local name=$1 before after rss
  shift
  start "$@"
  sleep 1
  before=$(ticks)
  sleep "$idle_seconds"
  after=$(ticks)
  rss=$(awk '/^VmRSS:/ {print $2, $3}' "/proc/$server_pid/status")
  awk -v n="$name" -v t=$((after - before)) -v hz="$hz" -v s="$idle_seconds" -v rss="$rss" 'BEGIN {
    printf "%-38s at rest over %d s: %d ticks of processor time (%.2f%% of one core); resident memory %s\n",
           n, s, t, 100 * t / hz / s, rss }'
  stop
}
echo
at_rest "native amd64 vorlane-headless" "$native_build/src/headless/vorlane-headless"
at_rest "arm64 vorlane-headless under qemu" \
  qemu-aarch64-static -L /usr/aarch64-linux-gnu "$pi_build/src/headless/vorlane-headless"
