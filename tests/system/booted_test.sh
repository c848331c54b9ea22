#!/usr/bin/env bash
# The headless package on a booted Debian 12, checked as a user would: a minimal Debian made from
# Debian's packages (and cached), booted under qemu with qemu's emulated FTDI USB serial adapter
# (the guest's own ftdi_sio driver) whose far end is a pseudo-terminal here, where vorlane-board
# plays the board. The package goes in with apt; then nothing is edited and the service must
# serve, a reload changes a drive, the page asks for its password, the adapter is pulled in the
# middle of a track write and plugged in again, and is missing at boot; apt remove and purge
# leave what they should.
#
#   tests/system/booted_test.sh BUILD_DIR
# BUILD_DIR holds the vorlane-headless package made by cpack and src/board/vorlane-board. Runs as
# root (mmdebstrap builds the image). The image is cached in $VORLANE_QEMU_CACHE, by default
# /var/cache/vorlane-qemu (~/.cache/vorlane-qemu for a user), keyed by what goes into it.
# Exits non-zero, saying what failed, on the first fault; prints each step's time and figures.
set -euo pipefail

build=$(cd "${1:?usage: booted_test.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
board=$build/src/board/vorlane-board
debs=("$build"/vorlane-headless_*_amd64.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "booted test: no vorlane-headless package in $build" >&2; exit 1; }
[ -x "$board" ] || { echo "booted test: no vorlane-board in $build" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "booted test: run as root (mmdebstrap makes the image)" >&2; exit 1; }

started=$SECONDS
step_started=$(date +%s.%N)
step() {
  local now
  now=$(date +%s.%N)
  printf 'booted test: %s (%.1f s; %d s in all)\n' "$1" "$(echo "$now - $step_started" | bc)" \
    "$((SECONDS - started))"
  step_started=$now
}
fail() {
  echo "booted test FAILED: $*" >&2
  if [ -n "${ssh_port:-}" ] && guest true 2>/dev/null; then
    echo "--- the service's journal:" >&2
    guest 'journalctl -u vorlane-headless --no-pager -n 30 -o cat' >&2 || true
  elif [ -f "${work:-/nonexistent}/console.log" ]; then
    echo "--- the guest's console:" >&2
    tail -n 20 "$work/console.log" >&2
  fi
  exit 1
}
passed=0
pass() {
  echo "  ok: $*"
  passed=$((passed + 1))
}

# --- The image: Debian 12 with a kernel, systemd, udev, ssh and the package's libraries, so
# that apt installs the package with no network in the guest.
recipe=3
packages=(systemd-sysv dbus udev kmod linux-image-amd64 openssh-server adduser init-system-helpers
          libqt6core6 libqt6network6 libqt6serialport6)
cache=${VORLANE_QEMU_CACHE:-/var/cache/vorlane-qemu}
mkdir -p "$cache" 2>/dev/null || cache=${XDG_CACHE_HOME:-$HOME/.cache}/vorlane-qemu
key=$(printf '%s\n' "$recipe" "${packages[@]}" | sha256sum | cut -c1-12)
image=$cache/debian12-$key
if [ ! -f "$image/disk.ext4" ]; then
  echo "booted test: making the Debian 12 image in $image (once; later runs reuse it)"
  rm -rf "$image.new"
  mkdir -p "$image.new"
  ssh-keygen -q -t ed25519 -N '' -C vorlane-booted-test -f "$image.new/key"
  # The machine's own apt sources and settings: the same archive the rest of the set-up uses.
  aptopts=()
  for conf in /etc/apt/apt.conf.d/*; do aptopts+=("--aptopt=$conf"); done
  sources=/etc/apt/sources.list.d/debian.sources
  [ -f "$sources" ] || sources=/etc/apt/sources.list
  root=$image.new/root
  if ! mmdebstrap --quiet --variant=apt --mode=root "${aptopts[@]}" \
       --include="$(IFS=,; echo "${packages[*]}")" bookworm "$root" "$sources" \
       >"$image.new/mmdebstrap.log" 2>&1; then
    tail -n 30 "$image.new/mmdebstrap.log" >&2
    fail "mmdebstrap could not make the image"
  fi
  echo vorlane-guest >"$root/etc/hostname"
  printf '127.0.1.1 vorlane-guest\n' >>"$root/etc/hosts"
  printf '/dev/vda / ext4 defaults 0 1\n' >"$root/etc/fstab"
  mkdir -p "$root/etc/systemd/network" "$root/root/.ssh"
  printf '[Match]\nName=en*\n[Network]\nDHCP=yes\n' >"$root/etc/systemd/network/10-guest.network"
  chroot "$root" systemctl enable systemd-networkd >/dev/null 2>&1
  install -m 600 "$image.new/key.pub" "$root/root/.ssh/authorized_keys"
  chmod 700 "$root/root/.ssh"
  cp "$root"/boot/vmlinuz-* "$image.new/vmlinuz"
  cp "$root"/boot/initrd.img-* "$image.new/initrd.img"
  mke2fs -q -t ext4 -L guest -d "$root" "$image.new/disk.ext4" 3G >/dev/null
  rm -rf "$root"
  rm -rf "$image"
  mv "$image.new" "$image"
  # An image of an earlier recipe is of no more use.
  for old in "$cache"/debian12-*; do
    [ "$old" = "$image" ] || rm -rf "$old"
  done
  step "image made"
fi

# KVM where it boots: here /dev/kvm opens, but a stock kernel may stall in its decompressor under
# nested virtualisation. A probe of a few seconds, once per image and machine, tells.
accel=(-accel tcg)
probe=$image/kvm-$(uname -r)-$(qemu-system-x86_64 --version | head -n1 | tr -cd '0-9.')
if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
  if [ ! -f "$probe" ]; then
    probe_dir=$(mktemp -d)
    qemu-img create -q -f qcow2 -F raw -b "$image/disk.ext4" "$probe_dir/disk.qcow2"
    timeout 15 qemu-system-x86_64 -accel kvm -cpu host -machine q35 -m 512 -display none \
      -monitor none -no-reboot -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
      -append "root=/dev/vda console=ttyS0" -drive "file=$probe_dir/disk.qcow2,if=virtio" \
      -serial "file:$probe_dir/console" >/dev/null 2>&1 || true
    if grep -q 'Reached target' "$probe_dir/console" 2>/dev/null; then echo kvm >"$probe"; else echo tcg >"$probe"; fi
    rm -rf "$probe_dir"
  fi
  [ "$(cat "$probe")" = kvm ] && accel=(-accel kvm -cpu host)
fi
echo "booted test: qemu with ${accel[1]}"

# --- The machine: its disk a copy-on-write layer over the cached image, ssh and the page on
# forwarded loopback ports (the guest reaches nothing else), the adapter on a USB 3 controller,
# and QMP to pull and plug it.
work=$(mktemp -d)
qemu_pid=
holder_pid=
second_pid=
cleanup() {
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null || true
  [ -n "$second_pid" ] && kill "$second_pid" 2>/dev/null || true
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
ssh_port=$(free_port)
web_port=$(free_port)
qemu-img create -q -f qcow2 -F raw -b "$image/disk.ext4" "$work/disk.qcow2"
qemu-system-x86_64 "${accel[@]}" -machine q35 -m 1024 -smp 2 -display none -monitor none \
  -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
  -append "root=/dev/vda rw console=ttyS0" \
  -drive "file=$work/disk.qcow2,if=virtio,format=qcow2" \
  -netdev "user,id=net,restrict=on,hostfwd=tcp:127.0.0.1:$ssh_port-:22,hostfwd=tcp:127.0.0.1:$web_port-:8080" \
  -device virtio-net-pci,netdev=net \
  -device qemu-xhci,id=xhci -chardev pty,id=ftdi \
  -device usb-serial,id=adapter,chardev=ftdi,bus=xhci.0,serial=A10VORL1 \
  -qmp "unix:$work/qmp,server=on,wait=off" -serial "file:$work/console.log" \
  >"$work/qemu.txt" 2>&1 &
qemu_pid=$!
for _ in $(seq 50); do grep -q 'redirected to /dev/pts/' "$work/qemu.txt" 2>/dev/null && break; sleep 0.1; done
pty=$(sed -n 's|.*redirected to \(/dev/pts/[0-9]*\) (label ftdi).*|\1|p' "$work/qemu.txt")
[ -n "$pty" ] || fail "qemu made no pseudo-terminal for the adapter: $(cat "$work/qemu.txt")"
# qemu shows the adapter to the guest while something holds the pseudo-terminal's far end open,
# as a cable plugged into a board would be: this holds it for the whole run.
sleep infinity <>"$pty" &
holder_pid=$!
adapter() { python3 "$here/usb_adapter.py" "$work/qmp" "$@"; }

guest() {
  ssh -q -o BatchMode=yes -o ConnectTimeout=5 -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -i "$image/key" -p "$ssh_port" \
    root@127.0.0.1 "$@"
}
to_guest() {
  scp -q -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o LogLevel=ERROR -i "$image/key" -P "$ssh_port" "$1" "root@127.0.0.1:$2"
}
wait_for_ssh() {
  local i
  for ((i = 0; i < 300; i++)); do
    guest true 2>/dev/null && return 0
    kill -0 "$qemu_pid" 2>/dev/null || fail "qemu ended: $(tail -n 5 "$work/qemu.txt")"
    sleep 1
  done
  fail "the guest did not answer ssh within 300 s"
}
# Waits up to SECONDS for a command in the guest to succeed.
wait_in_guest() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 5; i++)); do
    guest "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
b() { "$board" --port "$pty" --timeout 3000 "$@"; }
# Asks until the service answers with drives MASK (at most about 10 s): a service just started
# throws away what its new line brings until the line has been quiet for a tick, so its first
# STAT may go unanswered, as a board's would, which asks again.
served_with() {
  for _ in $(seq 20); do
    [ "$("$board" --port "$pty" --timeout 500 stat 2>/dev/null | cut -c1-6)" = "$1" ] && return 0
  done
  return 1
}

wait_for_ssh
step "booted, ssh answers"
guest 'test -e /dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_A10VORL1-if00-port0' ||
  fail "the adapter is not under /dev/serial/by-id/: $(guest 'ls /dev/serial/by-id/ 2>&1')"
latency_bare=$(guest 'cat /sys/bus/usb-serial/devices/ttyUSB0/latency_timer')
pass "the guest's ftdi_sio driver has the adapter as ttyUSB0 (latency_timer $latency_bare with no rule)"

# --- apt install, and nothing edited.
to_guest "$deb" /root/
guest "DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./$(basename "$deb")" \
  >"$work/install.txt" 2>&1 || { cat "$work/install.txt" >&2; fail "apt-get install failed"; }
step "installed with apt"
[ "$(guest 'systemctl is-enabled vorlane-headless')" = enabled ] || fail "the service is not enabled"
wait_in_guest 20 'systemctl is-active --quiet vorlane-headless' || fail "the service is not active"
guest 'cmp /etc/vorlane/headless.conf <(dpkg-deb --fsys-tarfile /root/'"$(basename "$deb")"' | tar -xO ./etc/vorlane/headless.conf)' ||
  fail "the configuration is not the one the package ships"
guest 'id -nG vorlane' | grep -qw dialout || fail "the user vorlane is not in the group dialout"
[ "$(guest 'stat -c %U:%G:%a /var/lib/vorlane/images /etc/vorlane/web-password')" = \
  "$(printf 'vorlane:vorlane:750\nroot:vorlane:640')" ] || fail "the image folder or the password file has the wrong owner or mode"
pass "installed: enabled, active, the configuration as shipped, the user in dialout"
stat=$(b stat) || fail "no STAT answer through the adapter with nothing edited"
[ "$stat" = "0x0000 (no drives)" ] || [ "${stat#0x0000}" != "$stat" ] || fail "STAT said $stat"
pass "served with nothing edited (port = auto): STAT $stat"
latency_rule=$(guest 'cat /sys/bus/usb-serial/devices/ttyUSB0/latency_timer')
guest 'udevadm info --query=property --name=/dev/ttyUSB0' | grep -qx 'ID_MM_DEVICE_IGNORE=1' ||
  fail "the udev rule did not keep ModemManager away from the adapter"

# --- An image, and a reload that mounts it.
track=4384
head -c $((77 * track)) /dev/urandom >"$work/system.dsk"
head -c $((77 * track)) /dev/urandom >"$work/scratch.dsk"
to_guest "$work/system.dsk" /var/lib/vorlane/images/
to_guest "$work/scratch.dsk" /var/lib/vorlane/images/
guest 'chown vorlane: /var/lib/vorlane/images/*.dsk &&
       printf "0 = /var/lib/vorlane/images/system.dsk\n1 = ../../var/lib/vorlane/images/scratch.dsk\n" >> /etc/vorlane/headless.conf &&
       systemctl reload vorlane-headless'
for _ in $(seq 50); do [ "$(b stat 2>/dev/null | cut -c1-6)" = 0x0003 ] && break; sleep 0.2; done
[ "$(b stat | cut -c1-6)" = 0x0003 ] || fail "after the reload STAT says $(b stat), not drives 0 and 1"
pass "a reload mounted drives 0 and 1 (one by a path relative to the configuration's folder)"
b read 0 5 $track "$work/read.bin" >/dev/null || fail "READ of drive 0 track 5 got no answer"
cmp -s "$work/read.bin" <(tail -c +$((5 * track + 1)) "$work/system.dsk" | head -c $track) ||
  fail "drive 0 track 5 as read differs from the image"
pass "a track read through the real driver is the image's"
head -c $track /dev/urandom >"$work/track.bin"
b write 0 7 $track "$work/track.bin" >/dev/null || fail "WRIT of drive 0 track 7 failed"
[ "$(guest "dd if=/var/lib/vorlane/images/system.dsk bs=$track skip=7 count=1 status=none | sha256sum")" = \
  "$(sha256sum <"$work/track.bin")" ] || fail "the track written is not in the guest's file"
pass "a track written lands in the guest's file"

# --- The page, from this machine's side of the forward: the password is asked.
password=$(guest 'cat /etc/vorlane/web-password')
url=http://127.0.0.1:$web_port/api/status
code() { curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$@"; }
[ "$(code "$url")" = 401 ] || fail "the page did not ask for its password ($(code "$url"))"
[ "$(code -u "me:wrong" "$url")" = 401 ] || fail "a wrong password was taken"
curl -s --max-time 10 -u "me:$password" "$url" | grep -q '"system.dsk"' ||
  fail "with its password the page does not show drive 0's image"
[ "$(code -u "me:$password" -H 'Host: vorlane-guest' "$url")" = 200 ] ||
  fail "the machine's own name without a port was refused"
[ "$(code -u "me:$password" -H 'Host: evil.example' "$url")" = 403 ] ||
  fail "a foreign Host was taken"
mounted=$(curl -s --max-time 10 -u "me:$password" -X POST -d '{"image": "scratch.dsk"}' \
  "http://127.0.0.1:$web_port/api/drives/2/mount")
[ "$(b stat | cut -c1-6)" = 0x0007 ] || fail "the page did not mount drive 2: $mounted"
pass "the page asks for its password through a forwarded port, answers to the machine's name, and mounts drive 2"

# --- Figures: the round trips through the real driver, beside the pseudo-terminal floor.
b bench --drive 1 --samples 50 --passes 1 >"$work/bench.txt" 2>&1 || { cat "$work/bench.txt" >&2; fail "the bench failed"; }
step "checked the service, the drives and the page"

# --- Pulled in the middle of a track write, and plugged in again.
before=$(guest "dd if=/var/lib/vorlane/images/system.dsk bs=$track skip=9 count=1 status=none | sha256sum")
replug=$(adapter pull-mid-write "$pty" 0 9) || fail "the replug: $replug"
after=$(guest "dd if=/var/lib/vorlane/images/system.dsk bs=$track skip=9 count=1 status=none | sha256sum")
[ "$before" = "$after" ] || fail "the track written when the adapter was pulled is torn"
b write 0 9 $track "$work/track.bin" >/dev/null || fail "no write after the replug"
[ "$(guest "dd if=/var/lib/vorlane/images/system.dsk bs=$track skip=9 count=1 status=none | sha256sum")" = \
  "$(sha256sum <"$work/track.bin")" ] || fail "the write after the replug did not land"
latency_served=$(guest 'cat /sys/bus/usb-serial/devices/ttyUSB0/latency_timer')
pass "$replug; the half-written track was left whole, and the next write lands"
guest 'journalctl -u vorlane-headless --no-pager -o cat' | grep -q 'lost the port auto' ||
  fail "the journal does not say the port was lost"
step "pulled and plugged in again"

# --- The latency timer without the rule: what the server's own request for low latency does.
guest 'ln -s /dev/null /etc/udev/rules.d/60-vorlane-headless.rules && udevadm control --reload'
adapter pull >/dev/null
adapter plug-and-time "$pty" >/dev/null || fail "no service after a replug without the rule"
latency_server=$(guest 'cat /sys/bus/usb-serial/devices/ttyUSB0/latency_timer')
guest 'rm /etc/udev/rules.d/60-vorlane-headless.rules && udevadm control --reload'

# --- Two adapters: port = auto cannot tell the board's, says so with both names, and systemd
# does not start it again and again.
second_pid=$(adapter plug-second) || fail "no second adapter: $second_pid"
wait_in_guest 20 'test $(ls /dev/serial/by-id/ | wc -l) = 2' || fail "the second adapter did not come"
guest 'systemctl restart vorlane-headless' 2>/dev/null || true
wait_in_guest 20 'systemctl is-failed --quiet vorlane-headless' ||
  fail "with two adapters the service is $(guest 'systemctl is-active vorlane-headless')"
sleep 4
[ "$(guest 'systemctl show -p NRestarts --value vorlane-headless')" = 0 ] ||
  fail "with two adapters systemd restarted the service"
guest 'journalctl -u vorlane-headless --no-pager -o cat -n 20' | grep -q '2 are plugged in: .*A10VORL1.*, .*B20VORL2' ||
  fail "the journal does not name both adapters"
adapter pull-second >/dev/null
kill "$second_pid"
second_pid=
guest 'systemctl restart vorlane-headless'
served_with 0x0007 || fail "with one adapter again the service does not serve"
pass "two adapters: port = auto refused with both names, not restarted; with one again, served"
step "two adapters"

# --- The adapter missing at boot: waited for, no restart loop.
adapter pull >/dev/null
boot_id=$(guest 'cat /proc/sys/kernel/random/boot_id')
guest 'systemctl reboot' || true
# Up again once the guest answers with another boot's id.
for ((i = 0; i < 300; i++)); do
  now_id=$(guest 'cat /proc/sys/kernel/random/boot_id' 2>/dev/null) || now_id=
  [ -n "$now_id" ] && [ "$now_id" != "$boot_id" ] && break
  kill -0 "$qemu_pid" 2>/dev/null || fail "qemu ended: $(tail -n 5 "$work/qemu.txt")"
  sleep 1
done
[ -n "$now_id" ] && [ "$now_id" != "$boot_id" ] || fail "the guest did not come back from its reboot"
step "rebooted with no adapter"
wait_in_guest 30 'systemctl is-active --quiet vorlane-headless' ||
  fail "with no adapter at boot the service is $(guest 'systemctl is-active vorlane-headless')"
sleep 6
restarts=$(guest 'systemctl show -p NRestarts --value vorlane-headless')
[ "$restarts" = 0 ] || fail "with no adapter the service was restarted $restarts times"
status_text=$(guest 'systemctl show -p StatusText --value vorlane-headless')
case "$status_text" in
  *"waiting for the port auto"*) ;;
  *) fail "with no adapter systemctl status says '$status_text', not what it waits for" ;;
esac
pass "no adapter at boot: active, 0 restarts; systemctl status says: $status_text"
plugged=$(adapter plug-and-time "$pty") || fail "the adapter plugged in after boot: $plugged"
pass "the adapter plugged in after boot: $plugged"
served_with 0x0007 ||
  fail "after the reboot drives 0 and 1 and the page's drive 2 are not all served: $(b stat)"

# --- apt remove leaves the configuration and the images; purge all but the images.
guest 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -q vorlane-headless' >"$work/remove.txt" 2>&1 ||
  { cat "$work/remove.txt" >&2; fail "apt-get remove failed"; }
guest 'systemctl is-active --quiet vorlane-headless' && fail "the service runs after apt remove"
guest 'test ! -e /lib/systemd/system/vorlane-headless.service && grep -q system.dsk /etc/vorlane/headless.conf &&
       test -f /etc/vorlane/web-password && ls /var/lib/vorlane/*.state >/dev/null && id vorlane >/dev/null' ||
  fail "apt remove took what it should leave: the edited configuration, the password, the remembered drives, the user"
pass "apt remove: the service gone, the configuration, the password and the state kept"
guest 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -q vorlane-headless' >"$work/purge.txt" 2>&1 ||
  { cat "$work/purge.txt" >&2; fail "apt-get purge failed"; }
guest 'test ! -e /etc/vorlane && ! ls /var/lib/vorlane/*.state 2>/dev/null' ||
  fail "apt purge left $(guest 'ls -d /etc/vorlane /var/lib/vorlane/*.state 2>&1')"
[ "$(guest "dd if=/var/lib/vorlane/images/system.dsk bs=$track skip=9 count=1 status=none | sha256sum")" = \
  "$(sha256sum <"$work/track.bin")" ] || fail "apt purge did not keep the images as they were"
guest 'id vorlane >/dev/null' || fail "apt purge took the user that owns the images left"
pass "apt purge: the configuration, the password and the state gone; the images and their owner kept"
guest 'systemctl poweroff' || true
step "removed and purged"

echo "booted test: figures"
echo "  latency_timer: $latency_bare before the package (no rule, no server; qemu's FTDI answers 0 where a real chip says 16), $latency_rule with the package's udev rule, $latency_served replugged with the rule and served, $latency_server replugged without the rule and served (the server's own request)"
sed 's/^/  /' "$work/bench.txt"
echo "booted test: passed in $((SECONDS - started)) s"
echo "booted: $passed passed, 0 failed"
