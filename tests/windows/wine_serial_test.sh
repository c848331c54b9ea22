#!/usr/bin/env bash
# The Windows COM link's own tests (tests/serial/serial_link_windows_test.cpp) under Wine, on a
# COM1 that Wine maps to a pseudo-terminal, with tests/windows/echo_board.py on the far side;
# socat joins the two pseudo-terminals and is stopped when the far side hangs up.
#   tests/windows/wine_serial_test.sh TEST_EXE
set -euo pipefail
# Nothing fails without a word: the command and its line are said.
trap 'echo "$0: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

exe=$(realpath "${1:?usage: wine_serial_test.sh TEST_EXE}")
here=$(cd "$(dirname "$0")" && pwd)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

work=$(dirname "$exe")/wine-serial-test
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

socat_pid=
board_pid=
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  [ -z "$board_pid" ] || kill "$board_pid" 2>/dev/null || true
  [ -z "$socat_pid" ] || kill "$socat_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

"$wine" wineboot --init >"$work/wineboot.log" 2>&1 || { echo "wineboot failed" >&2; exit 1; }
"$wineserver" -w

socat PTY,link="$work/com1",raw,echo=0 PTY,link="$work/board",raw,echo=0 2>"$work/socat.log" &
socat_pid=$!
for _ in $(seq 50); do [ -e "$work/com1" ] && [ -e "$work/board" ] && break; sleep 0.2; done
[ -e "$work/com1" ] || { echo "socat made no pseudo-terminals" >&2; exit 1; }
# A fresh prefix's registry may still be settling; a failure is said, never silent.
added=0
for _ in 1 2 3; do
  if "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$(readlink -f "$work/com1")" \
    /f >"$work/reg.log" 2>&1; then
    added=1
    break
  fi
  "$wineserver" -w
done
[ "$added" = 1 ] || { echo "Wine's reg add of COM1 failed: $(cat "$work/reg.log")" >&2; exit 1; }
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w

# When the far side hangs up, the line goes with it, as a pulled adapter's does.
(python3 "$here/echo_board.py" "$work/board" "$work/release"; kill "$socat_pid" 2>/dev/null) &
board_pid=$!

# Wine's server, started by the test program, shares its output; the hang-up reaches it as SIGHUP
# (the pseudo-terminal has become its terminal), on which it lists all its objects there. Those
# lines are left out of what is shown.
status=0
VORLANE_TEST_PORT=COM1 VORLANE_TEST_RELEASE="Z:$(tr / '\\' <<<"$work/release")" timeout 300 "$wine" "$exe" >"$work/test.log" 2>&1 || status=$?
tr -d '\r' <"$work/test.log" | grep -v '^0x[0-9a-f]*:[0-9]*: ' || true
exit "$status"
