#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the service's units under a live systemd: boots the Debian root ROOT (debootstrap with
# systemd, systemd-sysv, dbus, libpam-systemd and libnss-systemd) with systemd-nspawn, installs
# the package DEB in it as a user would (apt-get install ./DEB), and checks, with rigctl -m 2
# from this machine (the container shares its network):
#   - the system unit: a user of its own in plugdev, "USB not connected" and a refused set in
#     the journal, served; kill -9 restarts it and it serves again; systemctl stop ends it
#     with exit code 0;
#   - with a drop-in that runs the demo in its place: set, key and unkey, read back; and from
#     inside its sandbox (an ExecStartPre= of the same drop-in, so the unit's own settings): a
#     stand-in node with hidraw's major opens as far as the driver (ENODEV), another character
#     device is refused (EPERM); SIGTERM ends it with 0 and it is not restarted;
#   - an address that the unit forbids ([::1], another address family) fails with a line in
#     the journal; with the drop-in that the unit's comments give, it is served;
#   - the user unit, for a lingering user; two instances of the template unit, each on a port
#     of its own from its own environment file (one with two OPTIONS), under the system's
#     manager, and one under the user's; an instance whose file gives no address fails at once
#     (status 78) and is not restarted.
# Then it powers the container off and removes what nspawn left behind on this machine.
#   check-units-live.sh ROOT DEB
# Needs root, systemd-nspawn (Debian's package systemd-container), nsenter, rigctl, python3.
set -eu

timeout=30 # seconds for each wait
name=drmtx-live

fail() {
  echo "check-units-live: $*" >&2
  exit 1
}
say() { echo "check-units-live: $*"; }

[ "$#" -eq 2 ] || fail "usage: check-units-live.sh ROOT DEB"
root=$(cd "$1" && pwd)
deb=$2
[ -f "$deb" ] || fail "no package $deb"
[ "$(id -u)" -eq 0 ] || fail "run me as root: I boot a container"
for tool in systemd-nspawn nsenter rigctl python3; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing"
done

# wait_for COMMAND...: polls until it succeeds, for up to $timeout seconds; now, since.
. "$(dirname "$0")/wait-for.sh"

# One container at a time on this machine (CI checks two releases side by side): nspawn puts
# its cgroups under this script's own, and its state under /run/systemd/nspawn, by the same
# names for each.
exec 9>"${TMPDIR:-/tmp}/drm-tx-control-live.lock"
flock -w 600 9 || fail "another check-units-live.sh held the machine for 10 minutes"

work=$(mktemp -d "${TMPDIR:-/tmp}/drm-tx-control-live.XXXXXX")

# What nspawn leaves on this machine: the cgroups of the container under the cgroup of this
# script, in each hierarchy, and /run/systemd/nspawn. Only what was not there before goes.
leftovers=
for hierarchy in /sys/fs/cgroup /sys/fs/cgroup/unified /sys/fs/cgroup/systemd; do
  [ -f "$hierarchy/cgroup.procs" ] || continue
  case $hierarchy in
  */systemd) own=$(sed -n 's/^[0-9]*:name=systemd://p' /proc/self/cgroup) ;;
  *) own=$(sed -n 's/^0:://p' /proc/self/cgroup) ;;
  esac
  for group in payload supervisor; do
    [ -e "$hierarchy${own%/}/$group" ] || leftovers="$leftovers $hierarchy${own%/}/$group"
  done
done
[ -e /run/systemd/nspawn ] || leftovers="$leftovers /run/systemd/nspawn"

# Gone, or a zombie that is not reaped yet.
gone() {
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d ' ' -f 1)
  [ -z "$state" ] || [ "$state" = Z ]
}

nspawn_pid=
leader=
# A command in the container's namespaces (once it is booted: $leader, its PID 1).
inside() { nsenter -t "$leader" -m -u -i -n -p -C -- "$@"; }
cleanup() {
  status=$?
  if [ -n "$leader" ] && kill -0 "$leader" 2>/dev/null; then
    inside systemctl poweroff >/dev/null 2>&1 || true
  fi
  if [ -n "$nspawn_pid" ]; then
    wait_for gone "$nspawn_pid" || true
    kill "$nspawn_pid" 2>/dev/null && wait "$nspawn_pid" 2>/dev/null || true
  fi
  [ "$status" -eq 0 ] || tail -n 20 "$work/boot.log" >&2 2>/dev/null || true
  for left in $leftovers; do
    case $left in
    /sys/fs/cgroup/*) [ ! -d "$left" ] || find "$left" -depth -type d -exec rmdir {} + 2>/dev/null || true ;;
    *) rm -rf "$left" ;;
    esac
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# ---- Stand-ins for the device rules ----

# A node with hidraw's major and a minor that no device on this machine has (no driver behind
# it: opened, it ends in ENODEV), and one of another character device, /dev/fuse's 10:229.
# Both in plugdev with mode 0660, so that only the device rules tell them apart.
major=$(awk '$2 == "hidraw" { print $1 }' /proc/devices)
[ -n "$major" ] || fail "hidraw is not in /proc/devices (modprobe hid)"
minor=63
while [ -e "/sys/dev/char/$major:$minor" ]; do minor=$((minor - 1)); done
plugdev=$(awk -F : '$1 == "plugdev" { print $3 }' "$root/etc/group")
[ -n "$plugdev" ] || fail "the root has no group plugdev"
mknod -m 0660 "$work/hidraw" c "$major" "$minor"
mknod -m 0660 "$work/other" c 10 229
chown "0:$plugdev" "$work/hidraw" "$work/other"

# ---- Boot ----

started=$(now)
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn -D "$root" --boot -M "$name" --register=no --keep-unit \
  --system-call-filter=bpf --console=read-only \
  --bind="$work/hidraw:/dev/hidraw-standin" --bind="$work/other:/dev/other-standin" \
  >"$work/boot.log" 2>&1 </dev/null &
nspawn_pid=$!
# The container's PID 1: the process below nspawn that is 1 in its own namespace.
find_leader() {
  for child in $(cat /proc/"$nspawn_pid"/task/*/children 2>/dev/null); do
    for pid in "$child" $(cat /proc/"$child"/task/*/children 2>/dev/null); do
      if awk '$1 == "NSpid:" && $NF == 1 { found = 1 } END { exit !found }' "/proc/$pid/status" 2>/dev/null; then
        leader=$pid
        return 0
      fi
    done
  done
  return 1
}
wait_for find_leader || fail "systemd-nspawn did not start the container"
booted() {
  state=$(inside systemctl is-system-running 2>/dev/null) || true
  [ "$state" = running ] || [ "$state" = degraded ]
}
wait_for booted || fail "systemd did not come up in the container: $(inside systemctl is-system-running 2>&1)"
[ "$state" = running ] || fail "systemd in the container is $state: $(inside systemctl --failed --no-legend)"
say "systemd $(inside systemctl --version | awk '{ print $2; exit }') booted as PID 1 in the container in $(since "$started")"

# As a user installs it, with systemd running (its scripts reload udev and systemd).
started=$(now)
cp "$deb" "$root/root/"
inside env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive ${http_proxy:+http_proxy=$http_proxy} \
  sh -c "cd /root && apt-get install -y -qq --no-install-recommends ./$(basename "$deb")" >"$work/install.log" 2>&1 \
  || { tail -n 30 "$work/install.log" >&2; fail "the package did not install"; }
say "installed with apt-get, $(grep -c '^Setting up' "$work/install.log") packages, in $(since "$started")"

system=/etc/systemd/system
unit=drm-tx-control-rigctld.service
for manager in system user; do
  [ -f "$root/usr/lib/systemd/$manager/$unit" ] || fail "the package has no $manager unit $unit"
done
[ "$(sed -n 's/^ExecStart=//p' "$root/usr/lib/systemd/system/$unit")" = \
  "$(sed -n 's/^ExecStart=//p' "$root/usr/lib/systemd/user/$unit")" ] \
  || fail "the user and the system unit run different command lines"

# A port free on this machine (the container shares its network), below the range that the
# kernel hands out for port 0 and outgoing connections, where a program elsewhere on the
# machine that listens on "any free port" may take it before the unit does. (Seen once on a
# machine shared with other test runs: the user unit could not listen, its port already in
# use, and rigctl there was answered all the same.) free_port [ADDRESS]: 127.0.0.1 or ::1.
free_port() {
  python3 - "${1:-127.0.0.1}" <<'EOF'
import random, socket, sys
address = sys.argv[1]
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(1000):
    port = random.randrange(min(10000, low // 2), low)
    with socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET) as s:
        try:
            s.bind((address, port))
        except OSError:
            continue
    print(port)
    break
else:
    sys.exit("no free port")
EOF
}
# The journal from here on; "$@" selects (-u UNIT, or a field such as _SYSTEMD_USER_UNIT=).
mark() { cursor=$(inside journalctl -n 1 -o cat --show-cursor --no-pager | sed -n 's/^-- cursor: //p'); }
journal() { inside journalctl --no-pager -o cat ${cursor:+--after-cursor="$cursor"} "$@"; }
told() {
  text=$1
  shift
  journal "$@" | grep -qxF "$text"
}
told_or_fail() {
  text=$1
  shift
  wait_for told "$text" "$@" || { journal "$@" >&2; fail "$*: the journal does not tell \"$text\""; }
}
property() { inside systemctl show -P "$1" "$2"; }
# Enabled, as its users run it; so it also stays loaded, with its exit status, when it ends.
enable_now() {
  inside systemctl enable -q --now "$@" || {
    for failed in "$@"; do journal -u "$failed"; done >&2
    fail "$* did not start"
  }
}
is() { [ "$(property "$1" "$2")" = "$3" ]; }
# Ended by SIGTERM as its close button ends it: exited (not killed) with 0.
ended_with_0() {
  wait_for is ActiveState "$1" inactive || fail "$1 is still $(property ActiveState "$1")"
  [ "$(property ExecMainCode "$1")" = 1 ] && [ "$(property ExecMainStatus "$1")" = 0 ] \
    || fail "$1 did not exit with 0: code $(property ExecMainCode "$1"), status $(property ExecMainStatus "$1")"
}
rigctl_at() {
  address=$1
  shift
  timeout "$timeout" rigctl -m 2 -r "$address" "$@" 2>&1
}
served_at() { [ "$(rigctl_at "$1" f)" = 0 ]; }

# ---- The system unit, as installed ----

started=$(now)
port=$(free_port)
mkdir -p "$root/etc/drm-tx-control"
echo "RIGCTLD=127.0.0.1:$port" >"$root/etc/drm-tx-control/rigctld.conf"
mark
enable_now "$unit"
told_or_fail "rigctld: listening on 127.0.0.1:$port" -u "$unit"
told_or_fail "USB not connected" -u "$unit"
pid=$(property MainPID "$unit")
ids=$(inside cat "/proc/$pid/status")
uid=$(echo "$ids" | awk '$1 == "Uid:" { print $2 }')
# systemd's dynamic users are 61184-65519.
[ "$uid" -ge 61184 ] && [ "$uid" -le 65519 ] || fail "$unit runs as uid $uid, not as a dynamic user"
echo "$ids" | awk -v g="$plugdev" '$1 == "Groups:" { for (i = 2; i <= NF; i++) if ($i == g) found = 1 } END { exit !found }' \
  || fail "$unit is not in plugdev: $(echo "$ids" | grep '^Groups:')"
rigctl_at "127.0.0.1:$port" F 7100000 | grep -q "Command rejected by the rig" || fail "$unit took a set with no transmitter"
served_at "127.0.0.1:$port" || fail "$unit: rigctl does not read the frequency back"
told_or_fail "rigctld: refused F 7100000.000000: no transmitter is claimed" -u "$unit"
say "$unit: runs as dynamic user $uid in plugdev, tells \"USB not connected\", serves rigctl on 127.0.0.1:$port and tells the refused set ($(since "$started"))"

# Killed: systemd starts it again, after RestartSec.
started=$(now)
mark
inside systemctl kill --kill-who=main --signal=KILL "$unit"
restarted() { is NRestarts "$unit" 1 && is ActiveState "$unit" active; }
wait_for restarted || fail "$unit was not restarted after kill -9: $(property ActiveState "$unit")"
told_or_fail "rigctld: listening on 127.0.0.1:$port" -u "$unit"
served_at "127.0.0.1:$port" || fail "$unit does not serve again after its restart"
say "$unit: kill -9 of its main process: restarted, serves again ($(since "$started"))"

started=$(now)
mark
inside systemctl stop "$unit"
ended_with_0 "$unit"
told_or_fail "$unit: Deactivated successfully." -u "$unit"
say "$unit: systemctl stop ended it with exit code 0 ($(since "$started"))"

# ---- The demo in its place, and the device rules from inside its sandbox ----

started=$(now)
mkdir -p "$root$system/$unit.d"
# Each node opened for reading and writing, as hidapi opens the transmitter's; the shell
# tells why when it cannot ($$ is a $ to systemd).
cat >"$root$system/$unit.d/demo.conf" <<'EOF'
[Service]
ExecStartPre=/bin/sh -c 'for node in /dev/hidraw-standin /dev/other-standin; do (exec 3<>$$node) && echo "$$node: opened"; done; true'
ExecStart=
ExecStart=drm-tx-control-demo -platform offscreen --rigctld=${RIGCTLD}
EOF
inside systemctl daemon-reload
mark
inside systemctl start "$unit"
told_or_fail "rigctld: listening on 127.0.0.1:$port" -u "$unit"
told_or_fail "USB connected" -u "$unit"
journal -u "$unit" | grep -qE "cannot (open|create) /dev/hidraw-standin: No such device" \
  || { journal -u "$unit" >&2; fail "$unit: the stand-in with hidraw's major ($major:$minor) did not get as far as its driver (ENODEV)"; }
journal -u "$unit" | grep -qE "cannot (open|create) /dev/other-standin: Operation not permitted" \
  || { journal -u "$unit" >&2; fail "$unit: another character device (10:229) was not refused (EPERM)"; }
replies=$(rigctl_at "127.0.0.1:$port" F 7100000 M LSB 0 T 1 t T 0 t f m) || fail "rigctl against the demo: $replies"
[ "$(echo "$replies" | tr '\n' ' ')" = "1 0 7100000 LSB 2400 " ] || fail "rigctl against the demo read back: $replies"
say "$unit with the demo: set, keyed, unkeyed, read back; in its sandbox hidraw's major opens as far as the driver (ENODEV), 10:229 is refused (EPERM) ($(since "$started"))"

# SIGTERM to the main process, not a stop: the program ends with 0, and Restart=on-failure leaves it.
started=$(now)
mark
inside systemctl kill --kill-who=main --signal=TERM "$unit"
ended_with_0 "$unit"
is Result "$unit" success || fail "$unit: SIGTERM ended it with result $(property Result "$unit")"
is SubState "$unit" dead || fail "$unit was restarted after SIGTERM: $(property SubState "$unit")"
say "$unit: SIGTERM to its main process: ended with 0, not restarted ($(since "$started"))"
rm -r "${root:?}$system/$unit.d"

# ---- An address the unit forbids, and the drop-in that allows it ----

started=$(now)
port6=$(free_port ::1)
echo "RIGCTLD=[::1]:$port6" >"$root/etc/drm-tx-control/rigctld.conf"
inside systemctl daemon-reload
mark
inside systemctl start "$unit" || true # Type=exec: started, then it ends
refused() { journal -u "$unit" | grep -q "^drm-tx-control: rigctld: cannot listen on \[::1\]:$port6: ."; }
wait_for refused || { journal -u "$unit" >&2; fail "$unit on [::1] (IPv6, not allowed) does not say that it cannot listen"; }
line=$(journal -u "$unit" | grep "cannot listen on" | head -n 1)
inside systemctl stop "$unit"
mkdir -p "$root$system/$unit.d"
printf '[Service]\nRestrictAddressFamilies=AF_INET6\n' >"$root$system/$unit.d/ipv6.conf"
inside systemctl daemon-reload
mark
inside systemctl start "$unit"
told_or_fail "rigctld: listening on [::1]:$port6" -u "$unit"
served_at "[::1]:$port6" || fail "$unit with RestrictAddressFamilies=AF_INET6 does not serve [::1]:$port6"
inside systemctl stop "$unit"
ended_with_0 "$unit"
rm -r "${root:?}$system/$unit.d" "$root/etc/drm-tx-control/rigctld.conf"
inside systemctl daemon-reload
say "$unit on [::1]: \"$line\"; with RestrictAddressFamilies=AF_INET6 in a drop-in, served ($(since "$started"))"

# ---- The template: two instances under the system's manager ----

started=$(now)
template=drm-tx-control-rigctld@
port_north=$(free_port)
port_south=$(free_port)
# The address and the device choice (empty: the first free transmitter).
instance_config() { printf 'RIGCTLD=127.0.0.1:%s\nDEVICE=\n' "$1"; }
instance_config "$port_north" >"$root/etc/drm-tx-control/rigctld-north.conf"
# Two options in OPTIONS: the unit splits them into two words.
echo "OPTIONS=--tx-timeout=600 --unkey-on-disconnect" >>"$root/etc/drm-tx-control/rigctld-north.conf"
instance_config "$port_south" >"$root/etc/drm-tx-control/rigctld-south.conf"
# An instance whose file gives no address.
printf 'DEVICE=\n' >"$root/etc/drm-tx-control/rigctld-lost.conf"
mark
enable_now "${template}north" "${template}south"
inside systemctl start "${template}lost" 2>/dev/null || true
wait_for is ActiveState "${template}lost.service" failed || fail "${template}lost is $(property ActiveState "${template}lost.service"), not failed"
[ "$(property ExecMainStatus "${template}lost.service")" = 78 ] && is NRestarts "${template}lost.service" 0 \
  || fail "${template}lost: status $(property ExecMainStatus "${template}lost.service"), $(property NRestarts "${template}lost.service") restarts"
journal -u "${template}lost" | grep -qF "no RIGCTLD= in /etc/drm-tx-control/rigctld-lost.conf" \
  || { journal -u "${template}lost" >&2; fail "${template}lost does not say that its file gives no address"; }
for instance in north:"$port_north" south:"$port_south"; do
  port=${instance#*:}
  told_or_fail "rigctld: listening on 127.0.0.1:$port" -u "$template${instance%:*}"
  served_at "127.0.0.1:$port" || fail "$template${instance%:*} does not serve 127.0.0.1:$port"
done
inside systemctl stop "${template}north" "${template}south"
for instance in north south; do ended_with_0 "$template$instance.service"; done
say "${template}north and ${template}south: each on its port from its own file (127.0.0.1:$port_north, 127.0.0.1:$port_south; north with two options), served, stopped with 0; ${template}lost, without an address, failed with 78 and no restart ($(since "$started"))"

# ---- The user unit and the template, for a lingering user ----

started=$(now)
user=ham
inside useradd -m "$user"
inside loginctl enable-linger "$user"
user_uid=$(inside id -u "$user")
wait_for is ActiveState "user@$user_uid.service" active || fail "the manager of the lingering user $user did not start"
as_user() { inside runuser -u "$user" -- env XDG_RUNTIME_DIR="/run/user/$user_uid" "$@"; }
user_port=$(free_port)
user_instance_port=$(free_port)
# These units start once; their lines go to the user's own journal file, whose order against
# a cursor in the system's is not to be trusted, so all of this boot's lines count. (The first
# line of a user's service, seen under systemd 252, may show up in the journal only later.)
cursor=
as_user mkdir -p "/home/$user/.config/drm-tx-control"
echo "RIGCTLD=127.0.0.1:$user_port" | as_user tee "/home/$user/.config/drm-tx-control/rigctld.conf" >/dev/null
instance_config "$user_instance_port" | as_user tee "/home/$user/.config/drm-tx-control/rigctld-mobile.conf" >/dev/null
as_user systemctl --user enable -q --now "$unit" "${template}mobile" || {
  journal "_SYSTEMD_USER_UNIT=$unit" + "_SYSTEMD_USER_UNIT=${template}mobile.service" >&2
  fail "the user's $unit and ${template}mobile did not start"
}
# Served is listening; the journal of the user's manager is checked for the status line.
wait_for served_at "127.0.0.1:$user_port" || fail "the user unit does not serve 127.0.0.1:$user_port"
wait_for served_at "127.0.0.1:$user_instance_port" || fail "${template}mobile does not serve 127.0.0.1:$user_instance_port"
told_or_fail "USB not connected" "_SYSTEMD_USER_UNIT=$unit"
told_or_fail "USB not connected" "_SYSTEMD_USER_UNIT=${template}mobile.service"
user_pid=$(as_user systemctl --user show -P MainPID "$unit")
user_status=$(inside cat "/proc/$user_pid/status")
echo "$user_status" | grep -qx "NoNewPrivs:	1" && echo "$user_status" | grep -qx "Seccomp:	2" \
  || fail "the user unit runs without its system call filter: $(echo "$user_status" | grep -E '^(NoNewPrivs|Seccomp):')"
as_user systemctl --user stop "$unit" "${template}mobile"
for stopped in "$unit" "${template}mobile.service"; do
  [ "$(as_user systemctl --user show -P ExecMainCode "$stopped")" = 1 ] \
    && [ "$(as_user systemctl --user show -P ExecMainStatus "$stopped")" = 0 ] \
    || fail "the user's $stopped did not end with 0"
done
say "the user unit and ${template}mobile for the lingering user $user: served on 127.0.0.1:$user_port and :$user_instance_port, system calls filtered, stopped with 0 ($(since "$started"))"

started=$(now)
inside systemctl poweroff
wait_for gone "$nspawn_pid" || fail "the container did not power off"
wait "$nspawn_pid" || true
nspawn_pid=
say "powered off in $(since "$started")"
say "passed"
