# tests/ansible/site_lab.sh: a lab of three sites for the collection
# nuv.fleet, sourced by the campaign test and the bench: a control namespace
# joined to three site namespaces, each with Debian's sshd on an address of
# its own (keys made here), and behind each site a LAN namespace of
# simulated phones; the controller's Ansible configuration, with the
# collection installed from the build's archive. What it makes is in a
# temporary folder and namespaces of its own, all removed at the end (a
# trap), failing or not.
#
# The sourcing script calls lab_start BUILD, starts its devices (device),
# then lab_sites CLOCK_SCALE (empty: the real flash wait) and
# lab_controller, writes the group_vars it wants into $ctl/group_vars and
# runs the campaign playbook with play.
#
# Addresses: the controller reaches site N at 10.242.10N.2 (it is .1), and
# site N's LAN is 10.242.N.0/24 (the site host .1, its devices from .2).

lab_tools=(ansible-playbook ansible-doc ansible-galaxy sshd ssh-keygen ip curl)
build=
archive=
started=$SECONDS
tag=nuvans$$
ctl_ns=${tag}c
work=
made_run_sshd=
lab_flash_seconds=3
declare -A sim_pid_of=()
declare -A password_of=()

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { echo "=== $* ($((SECONDS - started)) s)"; }
in_ns() {
    local ns=$1
    shift
    ip netns exec "$ns" "$@"
}

lab_cleanup() {
    local status=$? ns pid
    for ns in "$ctl_ns" "${tag}s1" "${tag}s2" "${tag}s3" "${tag}d1" "${tag}d2" "${tag}d3"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do
            kill -9 "$pid" 2>/dev/null || true
        done
        ip netns delete "$ns" 2>/dev/null || true
    done
    [ -z "$made_run_sshd" ] || rmdir /run/sshd 2>/dev/null || true
    if [ -n "$work" ]; then
        [ "$status" -eq 0 ] || tail -n 40 "$work"/run-*.out 2>/dev/null || true
        [ -n "${NUV_KEEP_WORK:-}" ] || rm -rf "$work"
    fi
    exit "$status"
}

# lab_start BUILD: the namespaces and their links; needs root.
lab_start() {
    local tool n site dev
    if [ "$(id -u)" -ne 0 ]; then
        echo "skipped: needs root (network namespaces, an SSH server in them)"
        exit 77
    fi
    for tool in "${lab_tools[@]}"; do
        command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || {
            echo "$tool is missing (scripts/setup test installs it)" >&2
            exit 1
        }
    done
    build=$(cd "$1" && pwd)
    archive=$(ls "$build"/nuv-fleet-*.tar.gz 2>/dev/null | head -n 1)
    [ -n "$archive" ] || fail "no collection archive in $build (the target nuv-ansible-collection)"
    work=$(mktemp -d /tmp/nuv-ansible.XXXXXX)
    chmod 700 "$work"
    mkdir -p "$work/sims"
    trap lab_cleanup EXIT
    trap 'exit 1' INT TERM

    ip netns add "$ctl_ns"
    in_ns "$ctl_ns" ip link set lo up
    for n in 1 2 3; do
        site=${tag}s$n dev=${tag}d$n
        ip netns add "$site"
        ip netns add "$dev"
        in_ns "$site" ip link set lo up
        in_ns "$dev" ip link set lo up
        ip link add "${tag}c$n" netns "$ctl_ns" type veth peer name up0 netns "$site"
        ip link add lan0 netns "$site" type veth peer name eth0 netns "$dev"
        in_ns "$ctl_ns" ip addr add "10.242.10$n.1/24" dev "${tag}c$n"
        in_ns "$ctl_ns" ip link set "${tag}c$n" up
        in_ns "$site" ip addr add "10.242.10$n.2/24" dev up0
        in_ns "$site" ip link set up0 up
        in_ns "$site" ip addr add "10.242.$n.1/24" dev lan0
        in_ns "$site" ip link set lan0 up
        in_ns "$dev" ip link set eth0 up
    done
}

# device NAME SITE HOST SIMULATOR-OPTIONS...: a phone at 10.242.SITE.HOST on
# the site's LAN (a fresh one when one of that name runs: its log kept).
device() {
    local name=$1 n=$2 host=$3 _
    shift 3
    local address=10.242.$n.$host
    stop_device "$name"
    in_ns "${tag}d$n" ip addr replace "$address/24" dev eth0
    : >"$work/sims/$name.out"
    # Started directly (not through a function), so its pid is the device's.
    ip netns exec "${tag}d$n" "$build/nuv-device-sim" --address "$address" --port 80 --max-seconds 900 \
        --product-name NUV-730 --mac-address "00:0E:08:42:$(printf %02X "$n"):$(printf %02X "$host")" \
        --flash-seconds "$lab_flash_seconds" --log "$work/sims/$name.log" "$@" \
        >"$work/sims/$name.out" 2>"$work/sims/$name.err" &
    sim_pid_of[$name]=$!
    for _ in $(seq 1 100); do
        grep -q '^listening ' "$work/sims/$name.out" && return 0
        sleep 0.1
    done
    fail "device $name did not start: $(cat "$work/sims/$name.err")"
}
stop_device() {
    local pid=${sim_pid_of[$1]:-}
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset "sim_pid_of[$1]"
}
# address_of NAME: the device's address, from its ready line.
address_of() { sed -n 's/^listening \([0-9.]*\):.*/\1/p' "$work/sims/$1.out"; }
# version_on NAME: the software version the device's page shows now (with
# its password, password_of[NAME], when it has one).
version_on() {
    local name=$1 n auth=()
    n=$(address_of "$name" | cut -d. -f3)
    [ -z "${password_of[$name]:-}" ] || auth=(--digest -u "admin:${password_of[$name]}")
    in_ns "${tag}d$n" curl -s --max-time 5 "${auth[@]}" "http://$(address_of "$name")/admin/advanced" |
        sed -n 's/.*Software Version:[^0-9]*\([0-9][^<]*\).*/\1/p' | head -n 1
}
# whole_images NAME: the fetches of the device that took a whole image.
whole_images() {
    grep '"event":"fetch"' "$work/sims/$1.log" 2>/dev/null | grep -c '"complete":true' || true
}
# fetches NAME: every fetch the device began.
fetches() { grep -c '"event":"fetch"' "$work/sims/$1.log" 2>/dev/null || true; }

# lab_sites CLOCK_SCALE: an sshd in each site namespace, listening on the
# site's address only. The site's nuv-fleet is the build's, found on the
# PATH the session gets; CLOCK_SCALE (if any) makes the upgraders' clock
# run that many times faster.
lab_sites() {
    local scale=$1 n _
    ssh-keygen -q -t ed25519 -N '' -C nuv-ansible-lab -f "$work/client_key"
    cp "$work/client_key.pub" "$work/authorized_keys"
    : >"$work/known_hosts"
    if [ ! -d /run/sshd ]; then
        mkdir -m 755 /run/sshd
        made_run_sshd=1
    fi
    for n in 1 2 3; do
        mkdir -p "$work/site$n"
        ssh-keygen -q -t ed25519 -N '' -f "$work/site$n/host_key"
        echo "10.242.10$n.2 $(cut -d' ' -f1,2 "$work/site$n/host_key.pub")" >>"$work/known_hosts"
        cat >"$work/site$n/sshd_config" <<EOF
ListenAddress 10.242.10$n.2
Port 22
HostKey $work/site$n/host_key
PidFile $work/site$n/sshd.pid
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
SetEnv PATH=$build:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin${scale:+ NUV_CLOCK_SCALE=$scale}
Subsystem sftp internal-sftp
EOF
        ip netns exec "${tag}s$n" /usr/sbin/sshd -D -e -f "$work/site$n/sshd_config" \
            2>"$work/site$n/sshd.log" &
    done
    for n in 1 2 3; do
        for _ in $(seq 1 50); do
            grep -q 'Server listening' "$work/site$n/sshd.log" && break
            sleep 0.1
        done
        grep -q 'Server listening' "$work/site$n/sshd.log" || fail "sshd of site $n: $(cat "$work/site$n/sshd.log")"
    done
}

# lab_controller: the collection installed from the build's archive, an
# Ansible configuration of the lab's own (its known hosts and key) and an
# inventory whose
# groups are the sites, site_a, site_c and site_b in this order.
lab_controller() {
    ctl=$work/controller
    mkdir -p "$ctl/group_vars" "$ctl/collections"
    collection=$ctl/collections/ansible_collections/nuv/fleet
    playbook=$collection/docs/campaign.yml
    campaign=$work/campaign
    export ANSIBLE_COLLECTIONS_PATH=$ctl/collections
    export ANSIBLE_CONFIG=$ctl/ansible.cfg
    export ANSIBLE_LOG_PATH=$work/ansible.log
    export ANSIBLE_LOCAL_TEMP=$work/ansible-local
    export HOME=$work/home NO_COLOR=1
    mkdir -p "$HOME"
    ansible-galaxy collection install -p "$ctl/collections" "$archive" >"$work/galaxy.out" 2>&1 ||
        fail "ansible-galaxy collection install: $(cat "$work/galaxy.out")"
    cat >"$ctl/ansible.cfg" <<EOF
[defaults]
inventory = $ctl/sites.yml
host_key_checking = True
retry_files_enabled = False
interpreter_python = /usr/bin/python3
remote_tmp = $work/remote-tmp
forks = 10
[ssh_connection]
ssh_args = -o UserKnownHostsFile=$work/known_hosts -o IdentityFile=$work/client_key -o IdentitiesOnly=yes -o ControlMaster=no -o BatchMode=yes
EOF
    cat >"$ctl/sites.yml" <<EOF
sites:
  children:
    site_a:
      hosts:
        pc-a: {ansible_host: 10.242.101.2}
    site_c:
      hosts:
        pc-c: {ansible_host: 10.242.103.2}
    site_b:
      hosts:
        pc-b: {ansible_host: 10.242.102.2}
  vars:
    ansible_user: root
    ansible_become: false
EOF
}

# play NAME ARGUMENTS...: the campaign playbook in the control namespace, in
# a process group of its own; its output in run-NAME.out, status in $played.
played=0
play() {
    local name=$1
    shift
    played=0
    ip netns exec "$ctl_ns" setsid ansible-playbook "$playbook" -e "nuv_fleet_campaign=$campaign" "$@" \
        >"$work/run-$name.out" 2>&1 || played=$?
}
# recap NAME HOST: the host's PLAY RECAP line.
recap() { grep -E "^$2 +:" "$work/run-$1.out" || true; }
