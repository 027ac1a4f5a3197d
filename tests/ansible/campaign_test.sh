#!/usr/bin/env bash
# tests/ansible/campaign_test.sh: the collection nuv.fleet run for real by
# Debian's ansible-playbook, from a control namespace over SSH (Debian's
# OpenSSH server, one per site, keys made here) to three site namespaces,
# each with a LAN of simulated devices of its own:
#   site_a  ordinary: two phones to upgrade, one already current
#   site_c  a phone whose upload stops half way, beside an ordinary one
#   site_b  two phones behind passwords from vault-encrypted variables (one
#           the site's password, one a device record's own)
# Checked, in this order:
#   docs    ansible-doc renders the modules; ansible-lint passes on the
#           role and the campaign playbook; ansible-test sanity, the tests
#           Debian's packages allow
#   check   check mode over every site: devices read, no image fetched;
#           devices_info discovers site_b's LAN and reads its phones
#   brake   one site a batch, max_fail_percentage 0: site_a upgraded, site_c
#           fails, site_b never started; the campaign report says so, each
#           record as the device holds it, a hostile text escaped
#   killed  the half-way phone mended, the controller killed (the whole
#           process group, SIGKILL) while devices flash, run again: the
#           campaign finishes, every device took one whole image
#   again   a second run over the upgraded sites changes nothing
# Throughout: the passwords in no file, log or process's command line.
# Every namespace and process it made is removed at its end, even a
# failing one. Needs root (namespaces, sshd); exit status 77 (skipped)
# without it.
#
# Usage: tests/ansible/campaign_test.sh BUILD   (e.g. build/native)
set -euo pipefail
source "$(dirname "$0")/site_lab.sh"
lab_tools+=(ansible-lint ansible-vault ansible-test)
lab_start "$1"

# The passwords: the site's, given to nuv-fleet as NUV_FLEET_PASSWORD, and
# one device's own, in its record; the vault's own password.
site_password='Camp41gn-S1te-pw'
record_password='R3cord "own", pw'
vault_password='vault-of-the-test'

device a1 1 2 --software-version '4.0.3(b)'
device a2 1 3 --software-version '4.0.3(b)'
# A serial number a spreadsheet would take for a formula, with a terminal
# escape in it: the campaign's CSV has it as nuv-fleet writes it.
hostile_serial=$'=HYPERLINK("x");\e[2J'
device a3 1 4 --software-version '4.1.12(a)' --serial-number "$hostile_serial"
device c1 3 2 --software-version '4.0.3(b)'
device c2 3 3 --software-version '4.0.3(b)' --silent-after-block 300
device b1 2 2 --software-version '4.0.3(b)' --password "$site_password"
device b2 2 3 --software-version '4.0.3(b)' --password "$record_password"
password_of=([b1]=$site_password [b2]=$record_password)

step "three site hosts, each with Debian's sshd on its own address"
lab_sites 10

step "the controller: the collection from the build's archive, an inventory, a vault"
lab_controller
(umask 077 && printf '%s\n' "$vault_password" >"$ctl/vault-password")
export ANSIBLE_VAULT_PASSWORD_FILE=$ctl/vault-password
vault() { ansible-vault encrypt_string --name "$1" "$2" 2>/dev/null; echo; }
report_dir=$work/site-reports
cat >"$ctl/group_vars/site_a.yml" <<EOF
nuv_fleet_devices: [$(address_of a1), $(address_of a2), $(address_of a3)]
nuv_fleet_report: $report_dir/site_a/upgrade.json
EOF
cat >"$ctl/group_vars/site_c.yml" <<EOF
nuv_fleet_devices: [$(address_of c1), $(address_of c2)]
nuv_fleet_report: $report_dir/site_c/upgrade.json
EOF
{
    vault nuv_fleet_password "$site_password"
    vault b2_password "$record_password"
    cat <<EOF
nuv_fleet_devices:
  - $(address_of b1)
  - address: $(address_of b2)
    password: "{{ b2_password }}"
nuv_fleet_report: $report_dir/site_b/upgrade.json
EOF
} >"$ctl/group_vars/site_b.yml"
grep -q 'ANSIBLE_VAULT' "$ctl/group_vars/site_b.yml" || fail "no vault in site_b's vars"

# --- the documentation and the linter ---------------------------------------
step "ansible-doc renders the modules; ansible-lint on the role and the playbook"
for module in upgrade devices_info campaign_report; do
    ansible-doc "nuv.fleet.$module" >"$work/doc-$module.txt" 2>&1 ||
        fail "ansible-doc nuv.fleet.$module: $(cat "$work/doc-$module.txt")"
    grep -q "^RETURN VALUES:" "$work/doc-$module.txt" || fail "ansible-doc nuv.fleet.$module shows no return values"
done
(cd "$work" && ansible-lint --offline -p "$collection/roles/site" "$collection/docs/campaign.yml") \
    >"$work/lint.out" 2>&1 || fail "ansible-lint: $(cat "$work/lint.out")"
grep -q 'Passed with production profile: 0 failure(s), 0 warning(s) on [1-9]' "$work/lint.out" ||
    fail "ansible-lint did not pass its production profile: $(cat "$work/lint.out")"

# ansible-test sanity, the tests that need nothing beyond Debian's packages;
# the others (ansible-doc, import, pep8, pylint, runtime-metadata,
# validate-modules, yamllint) install their requirements from the network
# into a virtual environment, which CI has not.
sanity_tests=(action-plugin-docs changelog compile empty-init future-import-boilerplate ignores
              line-endings metaclass-boilerplate no-assert no-basestring no-dict-iteritems
              no-dict-iterkeys no-dict-itervalues no-get-exception no-illegal-filenames
              no-main-display no-smart-quotes no-unicode-literals replace-urlopen shebang
              symlinks use-argspec-type-path use-compat-six)
(cd "$collection" && ansible-test sanity --python 3.11 "${sanity_tests[@]/#/--test=}") \
    >"$work/sanity.out" 2>&1 || fail "ansible-test sanity: $(cat "$work/sanity.out")"
[ "$(grep -c '^Running sanity test' "$work/sanity.out")" -eq "${#sanity_tests[@]}" ] ||
    fail "ansible-test sanity ran fewer tests than asked: $(cat "$work/sanity.out")"

# --- check mode -------------------------------------------------------------
step "check mode over every site: the devices read, nothing fetched"
play check --check -e 'nuv_fleet_batches=[3]'
[ "$played" -eq 0 ] || fail "check mode ended with status $played"
for name in a1 a2 a3 c1 c2 b1 b2; do
    [ "$(fetches "$name")" -eq 0 ] || fail "check mode: device $name fetched an image"
done
# upgrade_said RUN: the upgrade task's lines of the run (changed: [pc-a], ...).
upgrade_said() {
    awk '/^TASK \[/ { on = /Upgrade the site.s devices with nuv-fleet/; next } on' "$work/run-$1.out"
}
upgrade_said check | grep -q '^changed: \[pc-a\]' || fail "check mode: site_a not reported as would change"
upgrade_said check | grep -q '^changed: \[pc-b\]' || fail "check mode: site_b not reported as would change"
[ ! -e "$campaign.json" ] || fail "check mode wrote the campaign report"

step "devices_info on site_b: its LAN discovered, each phone read with its password, nothing changed"
cat >"$ctl/info.yml" <<EOF
- name: The devices of site_b
  hosts: pc-b
  gather_facts: false
  tasks:
    - name: Discover the LAN and read the devices
      nuv.fleet.devices_info:
        range: [10.242.2.0/29]
        devices:
          - address: $(address_of b2)
            password: "{{ b2_password }}"
        password: "{{ nuv_fleet_password }}"
        report: $work/info.json
      register: info
    - name: Both phones found (behind passwords), read, judged for an upgrade
      ansible.builtin.assert:
        that:
          - info.discovered | map(attribute='outcome') | list == ['password needed', 'password needed']
          - info.devices | map(attribute='address') | sort == ['$(address_of b1)', '$(address_of b2)']
          - info.devices | map(attribute='outcome') | unique == ['read']
          - info.devices | map(attribute='judgment') | unique == ['upgrade']
          - not info.changed
EOF
ip netns exec "$ctl_ns" ansible-playbook -i "$ctl/sites.yml" "$ctl/info.yml" >"$work/run-info.out" 2>&1 ||
    fail "devices_info: $(cat "$work/run-info.out")"
recap info pc-b | grep -q 'changed=0 .*failed=0' || fail "devices_info: $(recap info pc-b)"
[ "$(stat -c %a "$work/info.json")" = 600 ] || fail "devices_info's report is not private"
[ "$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))))' "$work/info.json")" = 2 ] ||
    fail "devices_info's report: $(cat "$work/info.json")"
for name in b1 b2; do
    [ "$(fetches "$name")" -eq 0 ] || fail "devices_info: device $name fetched an image"
done

# --- the brake --------------------------------------------------------------
step "one site a batch, max_fail_percentage 0: site_c fails, site_b never starts"
play brake -e 'nuv_fleet_batches=[1]'
[ "$played" -ne 0 ] || fail "the campaign with a failing site ended well"
recap brake pc-a | grep -q 'failed=0' || fail "site_a: $(recap brake pc-a)"
recap brake pc-c | grep -q 'failed=1' || fail "site_c: $(recap brake pc-c)"
[ -z "$(recap brake pc-b)" ] || fail "site_b ran after the failed batch: $(recap brake pc-b)"
for name in b1 b2; do
    [ "$(fetches "$name")" -eq 0 ] || fail "the brake: device $name of site_b fetched"
done

# check_report: every record of the campaign report is what its device
# holds now (the JSON's version_after for an upgraded one, else its
# version_before), and the CSV has the same rows with the site first.
check_report() {
    local names=("$@") name version
    python3 - "$campaign" "${names[@]}" <<'EOF' >"$work/report-lines" || fail "the campaign report: $(cat "$work/report-lines")"
import csv, json, sys
stem, names = sys.argv[1], sys.argv[2:]
rows = json.load(open(stem + '.json', encoding='utf-8'))
with open(stem + '.csv', encoding='utf-8', newline='') as f:
    text = f.read()
assert text.endswith('\r\n'), 'the CSV lines do not end in CR LF'
table = list(csv.DictReader(text.splitlines()))
assert list(table[0].keys())[0] == 'site', 'the CSV does not start with site'
assert list(rows[0].keys())[0] == 'site', 'the JSON records do not start with site'
assert len(table) == len(rows), f'{len(table)} CSV rows, {len(rows)} JSON records'
for row, line in zip(rows, table):
    assert line['site'] == row['site'] and line['address'] == row['address'] and line['outcome'] == row['outcome'], (row, line)
for row in rows:
    held = row['version_after'] if row['outcome'] == 'upgraded' else row['version_before']
    print(row['site'], row['address'], row['outcome'], held)
EOF
    for name in "${names[@]}"; do
        version=$(version_on "$name")
        grep -q " $(address_of "$name") [a-z ]* ${version//[()]/.}\$" "$work/report-lines" ||
            fail "device $name holds '$version'; the campaign report says: $(grep " $(address_of "$name") " "$work/report-lines")"
    done
}
check_report a1 a2 a3 c1 c2
grep -q "^site_c $(address_of c2) failed " "$work/report-lines" || fail "c2 not failed: $(cat "$work/report-lines")"
grep -q "^site_a $(address_of a3) current " "$work/report-lines" || fail "a3 not current: $(cat "$work/report-lines")"
python3 - "$campaign" "$(address_of a3)" "$hostile_serial" <<'EOF' || fail "the hostile serial number in the campaign report"
import json, sys
stem, address, serial = sys.argv[1:]
row = [r for r in json.load(open(stem + '.json', encoding='utf-8')) if r['address'] == address][0]
assert row['serial_number'] == serial, row['serial_number']
line = [l for l in open(stem + '.csv', encoding='utf-8', newline='').read().split('\r\n') if ',' + address + ',' in l][0]
cell = '"\'=HYPERLINK(""x"");\\x1B[2J"'
assert ',' + cell + ',' in line, line
assert '\x1b' not in line, line
EOF
[ "$(version_on a1)" = '4.1.12(a)' ] || fail "a1 holds $(version_on a1)"

# --- killed and run again ---------------------------------------------------
step "site_c's phone mended; the controller killed while devices flash, run again"
device c2 3 3 --software-version '4.0.3(b)'
# Every site in one batch; the controller is killed once site_b's phones
# have begun their fetches (their upgraders then wait out the flash).
play killed-1 -e 'nuv_fleet_batches=[3]' &
runner=$!
for _ in $(seq 1 300); do
    [ "$(fetches b1)" -ge 1 ] && [ "$(fetches b2)" -ge 1 ] && break
    sleep 0.1
done
[ "$(fetches b1)" -ge 1 ] || fail "site_b's phones never fetched: $(cat "$work/run-killed-1.out")"
# While nuv-fleet runs: no process's command line holds a password.
# (The simulated devices, which hold them, are the test's own.)
for pid in /proc/[0-9]*; do
    command=$(tr '\0' ' ' 2>/dev/null <"$pid/cmdline" || true)
    case $command in *nuv-device-sim*) continue ;; esac
    for secret in "$site_password" "$record_password"; do
        case $command in *"$secret"*) fail "a password on the command line of ${pid#/proc/}: $command" ;; esac
    done
done
controller=$(in_ns "$ctl_ns" pgrep -o -f "ansible-playbook $playbook" || true)
[ -n "$controller" ] || fail "the controller ended before it could be killed"
kill -9 -- "-$(ps -o pgid= -p "$controller" | tr -d ' ')"
wait "$runner" 2>/dev/null || true
# At -vvv, every result with its module's arguments is shown: the passwords
# must be masked there too.
play killed-2 -vvv -e 'nuv_fleet_batches=[3]'
[ "$played" -eq 0 ] || fail "the run after the kill ended with status $played"
grep -q '"password": "VALUE_SPECIFIED_IN_NO_LOG_PARAMETER"' "$work/run-killed-2.out" ||
    fail "at -vvv, the modules' arguments were not shown with the passwords masked"
check_report a1 a2 a3 c1 c2 b1 b2
for name in a1 a2 c1 c2 b1 b2; do
    [ "$(version_on "$name")" = '4.1.12(a)' ] || fail "device $name holds $(version_on "$name")"
    [ "$(whole_images "$name")" -eq 1 ] || fail "device $name took $(whole_images "$name") whole images"
done
[ "$(fetches a3)" -eq 0 ] || fail "the current phone a3 fetched"

# --- a second run -----------------------------------------------------------
step "a second run over the upgraded sites changes nothing"
play again -e 'nuv_fleet_batches=[3]'
[ "$played" -eq 0 ] || fail "the second run ended with status $played"
for host in pc-a pc-b pc-c; do
    recap again "$host" | grep -q 'changed=0 .*failed=0' || fail "second run: $(recap again "$host")"
done
for name in a1 a2 c1 c2 b1 b2; do
    [ "$(whole_images "$name")" -eq 1 ] || fail "second run: device $name fetched again"
done

# --- the passwords ----------------------------------------------------------
step "the passwords in no file or log"
# Every file the runs wrote: the test's folder (Ansible's log, the site
# hosts' reports and the modules' temporary folder there, the campaign
# report), and anything the modules or Ansible left in /tmp.
places=("$work")
for place in /tmp/nuv-fleet-ansible-* /tmp/ansible_*_payload_* "$HOME"; do
    [ ! -e "$place" ] || places+=("$place")
done
for secret in "$site_password" "$record_password"; do
    found=$(grep -rlF -- "$secret" "${places[@]}" || true)
    [ -z "$found" ] || fail "a password stands in: $found"
done
if compgen -G '/tmp/nuv-fleet-ansible-*' >/dev/null; then
    fail "the modules left their private folders: $(ls -d /tmp/nuv-fleet-ansible-*)"
fi
[ -z "$(ls -A "$work/remote-tmp" 2>/dev/null)" ] ||
    fail "module files left on the site hosts: $(ls "$work/remote-tmp")"

step "passed"
