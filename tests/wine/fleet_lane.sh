# tests/wine/fleet_lane.sh: the nuv-fleet lane of run_wine_e2e, sourced by
# it: nuv-fleet.exe under Wine on the lane's LAN of two namespaces, driving
# the real nuv-upgrade.exe for simulated devices in the other namespace.
#
#   units       nuv-fleet's unit tests cross-built for Windows (the portable
#               core's and the Windows side's), in the lane's prefix
#   release     nuv-fleet.exe's version information and manifest, read back
#               through Windows; it links only Windows' own DLLs
#   discover    the LAN's /28: the phones, the adapter, the one behind a
#               password and a printer's page, told apart; the list written
#   inventory   the list, the password from NUV_FLEET_PASSWORD: every device
#               read, the adapter judged "skipped"
#   photographs one device's whole upgrade, every screen photographed as
#               nuv-fleet.exe drove it (fleet-NN-<screen>.png)
#   a person    a person's Enter and click on the confirm screen of an
#               adapter under the phone program and of a newer phone, held
#               up by the screen pause: its Upgrade is disabled until
#               nuv-fleet.exe has judged, and neither reaches it; then a
#               press posted to it as a window message: the waiting screen
#               after it is cancelled, nothing fetched, the row `cancelled`
#               by a person
#   a person's Cancel  on the waiting screen, on the upload screen half way
#               and on the flash wait, each as the dialog takes Escape: the
#               rows `cancelled` at waiting and at uploading, and
#               `delivered` at flashing
#   Ctrl-C      an upgrade of three devices and one of another family, cut
#               by two Ctrl-C in its console: the one flashing is
#               "delivered", never "cancelled"; the one waiting "cancelled"
#   resume      the same list and a device whose upload stops half-way:
#               what was done is not done again, the delivered one is
#               "upgraded" with its history, the half-way one "failed"; a
#               second run on its report meanwhile refused with status 2;
#               the report is one the Linux nuv-fleet's --resume takes
# Throughout: the password in no report, log or program environment, and a
# link planted at the report's temporary name never followed.
#
# It uses run_wine_e2e's variables and functions (the lane's namespaces,
# display and prefix, drv, q, winpath, fail, step, stop_pid).

fleet_password='Fl33t-W1ne'
fleet_exe=""
fleet_units=""
fleet_work=""
declare -A fleet_sims=()

# The lane's addresses on its /24 (set by lane_fleet): the phones, the
# adapter, a printer, and a phone whose delivery stops half-way; .1 is the
# PC.
fleet_net=""
fleet_phone=""    # .2: NUV-730 behind the password
fleet_phone2=""   # .3: NUV-720
fleet_adapter=""  # .4: NUV-2200, another family
fleet_printer=""  # .6: a page with the labels of another product
fleet_halfway=""  # .7: NUV-730 that stops acknowledging at block 500
fleet_newer=""    # .8: NUV-730 at 5.0.0(a), newer than the image
fleet_waiter=""   # .9, .10, .11: phones a person cancels while waiting,
fleet_stalled=""  # half way through the upload (it stops acknowledging),
fleet_flasher=""  # and in the flash wait

# The devices' addresses on the lane's /24.
fleet_addresses() {
    fleet_net=${pc_address%.1}
    fleet_phone=$fleet_net.2
    fleet_phone2=$fleet_net.3
    fleet_adapter=$fleet_net.4
    fleet_printer=$fleet_net.6
    fleet_halfway=$fleet_net.7
    fleet_newer=$fleet_net.8
    fleet_waiter=$fleet_net.9
    fleet_stalled=$fleet_net.10
    fleet_flasher=$fleet_net.11
}

# fleet_device NAME ADDRESS SIMULATOR-OPTIONS...: a simulated device on
# ADDRESS (added to the device's namespace), ready to serve. A device of the
# same name is replaced (a fresh one: its version back to the first).
fleet_device() {
    local name=$1 address=$2
    shift 2
    fleet_stop_device "$name"
    in_dev ip addr replace "$address/24" dev "$dev_link"
    : >"$lane_out/sim-$name.out"
    ip netns exec "$dev_ns" "$simulator" --address "$address" --port 80 --max-seconds 600 \
        --log "$lane_out/sim-$name.log" "$@" >"$lane_out/sim-$name.out" \
        2>"$lane_out/sim-$name.err" 3>&- &
    fleet_sims[$name]=$!
    for _ in $(seq 1 100); do
        grep -q '^\(listening\|refusing\) ' "$lane_out/sim-$name.out" && return 0
        kill -0 "${fleet_sims[$name]}" 2>/dev/null || fail "device $name ended at once"
        sleep 0.1
    done
    fail "device $name did not report ready"
}

fleet_stop_device() {
    local pid=${fleet_sims[$1]:-}
    [ -n "$pid" ] || return 0
    stop_pid "$pid"
    unset "fleet_sims[$1]"
}

fleet_stop_devices() {
    local name
    for name in "${!fleet_sims[@]}"; do
        fleet_stop_device "$name"
    done
}

# The images the devices received, by MD5, in order of their fetches.
fleet_fetches() {
    grep '"event":"fetch"' "$lane_out/sim-$1.log" 2>/dev/null | grep -o '"md5":"[0-9a-f]*"' |
        sed 's/"md5":"\(.*\)"/\1/' | tr '\n' ' ' || true
}

# fleet_run NAME ARGUMENTS: nuv-fleet.exe in a console of its own (output to
# NAME.out and NAME.err in the lane's work folder); its pid in $fleet_pid.
fleet_pid=""
fleet_run() {
    local name=$1 arguments=$2
    drv "start-console $(q "$(winpath "$fleet_exe")") $(q "$arguments") \
$(q "$(winpath "$fleet_work/$name.out")") $(q "$(winpath "$fleet_work/$name.err")")"
    fleet_pid=$(sed -n 's/^pid //p' <<<"$reply")
}

# fleet_wait NAME STATUS SECONDS: the run ends within SECONDS with STATUS.
fleet_wait() {
    drv "wait-exit $(( $3 * 1000 ))"
    local status
    status=$(sed -n 's/^exit //p' <<<"$reply")
    [ "$status" = "$2" ] || {
        cat "$fleet_work/$1.out" "$fleet_work/$1.err" >&2
        fail "nuv-fleet $1 ended with status $status, expected $2"
    }
}

# fleet_expect NAME PATTERN: a line of the run's output matches PATTERN (ERE).
fleet_expect() {
    grep -Eq "$2" "$fleet_work/$1.out" || {
        cat "$fleet_work/$1.out" >&2
        fail "nuv-fleet $1 wrote no line like: $2"
    }
}

# fleet_wait_for NAME PATTERN SECONDS: until the output has such a line.
fleet_wait_for() {
    local i
    for i in $(seq 1 $(( $3 * 10 ))); do
        grep -Eq "$2" "$fleet_work/$1.out" 2>/dev/null && return 0
        sleep 0.1
    done
    cat "$fleet_work/$1.out" >&2
    fail "nuv-fleet $1 wrote no line like $2 within $3 s"
}

# The JSON report's row of ADDRESS, one "field": value a line.
fleet_row() {
    python3 - "$1" "$2" <<'EOF'
import json, sys
rows = json.load(open(sys.argv[1], encoding="utf-8"))
for row in rows:
    if row.get("address") == sys.argv[2]:
        for key, value in row.items():
            print(f"{key}={value}")
EOF
}

# fleet_outcome REPORT ADDRESS OUTCOME: the row's outcome.
fleet_outcome() {
    local got
    got=$(fleet_row "$1" "$2" | sed -n 's/^outcome=//p')
    [ "$got" = "$3" ] || fail "$(basename "$1"): $2 is '$got', expected '$3' ($(fleet_row "$1" "$2" | tr '\n' ' '))"
}

# The password stands in no file the lane's runs wrote, nor in the
# environment of a program they started (checked while one runs).
fleet_no_password_in_files() {
    if grep -rlF "$fleet_password" "$fleet_work" 2>/dev/null | grep -v '\.list-with-password$'; then
        fail "the password stands in the files above"
    fi
}

fleet_no_password_in_programs() {
    local pid seen=0 command environment
    for pid in $(ip netns pids "$pc_ns"); do
        # Read whole first: a grep -q that stops early would end its
        # writer, and under pipefail a process would be skipped unseen.
        command=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null || true)
        grep -qi 'nuv-upgrade' <<<"$command" || continue
        seen=$((seen + 1))
        environment=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null || true)
        if grep -qF "$fleet_password" <<<"$environment"; then
            fail "the password is in the environment of process $pid: $command"
        fi
        if grep -qF "$fleet_password" <<<"$command"; then
            fail "the password is on the command line of process $pid"
        fi
    done
    [ "$seen" -gt 0 ] || fail "no upgrader was running to look at"
}

# The lane's devices stopped, then the lane's own clean-up, with the lane's
# status kept for it.
fleet_cleanup() {
    local status=$?
    fleet_stop_devices
    (exit "$status")
    lane_cleanup
}

# fleet_sim_upgrades NAME: the upgrade commands device NAME was sent.
fleet_sim_upgrades() { grep -c '"upgrade":{' "$lane_out/sim-$1.log" || true; }

# fleet_nothing_served NAME: device NAME received no image data, finished
# no fetch and flashed nothing (a read request it sent, unanswered, and the
# fetch it then gave up are no delivery).
fleet_nothing_served() {
    local log=$lane_out/sim-$1.log
    ! grep -q '"direction":"received",[^}]*"opcode":3,' "$log" &&
        ! grep -q '"event":"fetch",.*"complete":true' "$log" && ! grep -q '"event":"flash"' "$log"
}

# A person at the PC while nuv-fleet.exe runs: Enter, and a click on
# Upgrade, while a device's confirm screen is held up by the screen pause,
# for an adapter the phone program must not flash and a phone newer than
# the image. Upgrade is disabled until nuv-fleet.exe has judged: neither
# reaches it, and no command goes to the device. A press posted to the
# button as a window message (what no disabled state stops) is seen as
# the person's: the waiting screen after it is cancelled before the
# device's fetch is served, and the row is `cancelled` by a person.
fleet_person_acts() {
    step "a person's Enter, click and posted press on the confirm screen"
    fleet_device newer "$fleet_newer" --flash-seconds 5 --fetch-delay-ms 1000 \
        --product-name NUV-730 --software-version "5.0.0(a)" --serial-number FM5000000008
    drv "setenv NUV_FLEET_SCREEN_PAUSE 2500"
    local name address x y row
    for name in adapter newer; do
        address=$fleet_adapter
        [ "$name" = adapter ] || address=$fleet_newer
        printf '%s\n' "$address" >"$fleet_work/person-$name.txt"
        fleet_run "person-$name" "upgrade $(q "$(winpath "$fleet_work/person-$name.txt")") \
--report $(q "$(winpath "$fleet_work/person-$name.json")")"
        drv "wait-caption-prefix $(q "Confirm Upgrade") 60000"
        # nuv-fleet.exe looks at the desktop every 50 ms.
        for _ in $(seq 1 20); do
            drv "rect 1"
            [[ $reply == *disabled* ]] && break
            sleep 0.05
        done
        [[ $reply =~ ^rect\ (-?[0-9]+)\ (-?[0-9]+)\ (-?[0-9]+)\ (-?[0-9]+)\ disabled ]] ||
            fail "$name: the confirm screen's Upgrade before nuv-fleet judged: $reply"
        x=$(( (BASH_REMATCH[1] + BASH_REMATCH[3]) / 2 ))
        y=$(( (BASH_REMATCH[2] + BASH_REMATCH[4]) / 2 ))
        in_pc xdotool key Return
        in_pc xdotool mousemove "$x" "$y" click 1
        sleep 0.5
        drv "caption"
        [ "$(fleet_sim_upgrades "$name")" = 0 ] || fail "$name: a person's key or click sent it an upgrade"
        # The press no disabled button stops: nuv-fleet.exe has not answered.
        drv "click 1"
        fleet_wait "person-$name" 1 60
        fleet_outcome "$fleet_work/person-$name.json" "$address" cancelled
        row=$(fleet_row "$fleet_work/person-$name.json" "$address")
        grep -qx 'reason=a person answered the confirm screen' <<<"$row" ||
            fail "$name: the row does not say a person acted: $(tr '\n' ' ' <<<"$row")"
        grep -qx 'last_stage=confirm' <<<"$row" || fail "$name: $(tr '\n' ' ' <<<"$row")"
        fleet_nothing_served "$name" || fail "$name: it was sent image data after a person's press"
    done
    drv "unsetenv NUV_FLEET_SCREEN_PAUSE"
    fleet_stop_device newer
}

# fleet_person_row REPORT ADDRESS OUTCOME STAGE: the row of a run a person
# cancelled on the program's own screen.
fleet_person_row() {
    local row
    fleet_outcome "$1" "$2" "$3"
    row=$(fleet_row "$1" "$2")
    grep -qx "last_stage=$4" <<<"$row" && grep -qx "reason=a person cancelled the run on the program's screen" <<<"$row" ||
        fail "$2: expected $3 at $4 by a person: $(tr '\n' ' ' <<<"$row")"
}

# A person's Cancel on the screens that go by themselves, posted as the
# dialog manager posts Escape's: the waiting screen, the upload screen half
# way, the flash wait. The rows follow what the screens showed.
fleet_person_cancels() {
    step "a person's Cancel on the waiting, upload and flash-wait screens"
    fleet_device waiter "$fleet_waiter" --flash-seconds 5 --fetch-delay-ms 60000 \
        --product-name NUV-730 --software-version "4.0.3(b)"
    fleet_device stalled "$fleet_stalled" --flash-seconds 5 --fetch-delay-ms 300 \
        --silent-after-block 300 --tries 30 --product-name NUV-730 --software-version "4.0.3(b)"
    fleet_device flasher "$fleet_flasher" --flash-seconds 5 --fetch-delay-ms 300 \
        --product-name NUV-730 --software-version "4.0.3(b)"
    printf '%s\n' "$fleet_waiter" "$fleet_stalled" "$fleet_flasher" >"$fleet_work/cancels.txt"
    fleet_run cancels "upgrade $(q "$(winpath "$fleet_work/cancels.txt")") --parallel 3 \
--report $(q "$(winpath "$fleet_work/cancels.json")")"
    drv "wait-caption-prefix $(q "Uploading Target Firmware to NUV@$fleet_stalled ") 60000"
    drv "sleep 1000"
    drv "click 2"
    drv "wait-caption $(q "Updating Target Firmware to NUV@$fleet_flasher") 60000"
    # A person's press comes after nuv-fleet.exe has looked at the screen; one
    # inside its first look (50 ms) is judged by the upload screen before it.
    fleet_wait_for cancels "$fleet_flasher +.*flashing" 20
    drv "click 2"
    fleet_wait_for cancels "$fleet_flasher +.*delivered" 20
    drv "wait-caption $(q "Waiting For Firmware Download Request From NUV") 20000"
    drv "click 2"
    fleet_wait cancels 1 60
    local report=$fleet_work/cancels.json
    fleet_person_row "$report" "$fleet_waiter" cancelled waiting
    fleet_person_row "$report" "$fleet_stalled" cancelled uploading
    fleet_person_row "$report" "$fleet_flasher" delivered flashing
    fleet_nothing_served waiter || fail "the phone cancelled while waiting fetched an image"
    fleet_stop_device waiter
    fleet_stop_device stalled
    fleet_stop_device flasher
}

lane_fleet() {
    fleet_exe=$win_build/nuv-fleet.exe
    fleet_units=$win_build/tests/wine/fleet-unit-tests.exe
    fleet_work=$lane_out/work
    mkdir -p "$fleet_work"
    fleet_addresses
    trap fleet_cleanup EXIT

    step "nuv-fleet's unit tests, cross-built"
    in_pc wine "$fleet_units" >"$lane_out/unit-tests.log" 2>&1 ||
        { tail -n 30 "$lane_out/unit-tests.log"; fail "nuv-fleet's unit tests failed under Wine"; }
    grep -q '^\[  PASSED  \]' "$lane_out/unit-tests.log" || fail "the unit tests did not report"

    step "nuv-fleet.exe: version information, manifest, DLLs"
    start_driver
    drv "version-info $(q "$(winpath "$fleet_exe")")"
    local version4=$program_version
    while [[ $version4 =~ ^[0-9]+(\.[0-9]+){0,2}$ ]]; do version4+=.0; done
    grep -qx "fixed file=$version4 product=$version4 flags=0x0 os=0x40004 type=1" <<<"$reply" ||
        fail "nuv-fleet.exe's fixed version: $reply"
    grep -qx "string OriginalFilename \"nuv-fleet.exe\"" <<<"$reply" || fail "nuv-fleet.exe: $reply"
    grep -qx "string ProductVersion \"$program_version\"" <<<"$reply" || fail "nuv-fleet.exe: $reply"
    drv "manifest $(q "$(winpath "$fleet_exe")")"
    grep -qx 'run-level asInvoker ui-access=0' <<<"$reply" || fail "nuv-fleet.exe's run level: $reply"
    local dlls
    dlls=$(x86_64-w64-mingw32-objdump -p "$fleet_exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' |
        sort | tr '\n' ' ')
    for dll in $dlls; do
        case $dll in
        kernel32.dll | user32.dll | advapi32.dll | shell32.dll | ws2_32.dll | msvcrt.dll) ;;
        *) fail "nuv-fleet.exe needs $dll, not one of Windows' own" ;;
        esac
    done
    echo "nuv-fleet.exe imports: $dlls" >"$lane_out/imports.txt"

    step "a screen pause that is not one: refused before anything starts"
    # A run's output files each of its own: Wine's console may hold the last
    # run's a while after it ended.
    local pause shown run=0
    for pause in 10001 1.5 -1 abc 99999999999999999999 1234567890123456789012345; do
        run=$((run + 1))
        shown=$pause
        [ ${#pause} -le 20 ] || shown=${pause:0:20}...
        drv "setenv NUV_FLEET_SCREEN_PAUSE $(q "$pause")"
        fleet_run "pause-$run" "inventory $(q "$(winpath "$fleet_work/none.txt")") \
--report $(q "$(winpath "$fleet_work/pause.json")")"
        fleet_wait "pause-$run" 2 30
        tr -d '\r' <"$fleet_work/pause-$run.err" |
            grep -qxF "nuv-fleet: NUV_FLEET_SCREEN_PAUSE is milliseconds from 0 to 10000, not '$shown'" ||
            fail "the pause $pause: $(cat "$fleet_work/pause-$run.err")"
        [ ! -e "$fleet_work/pause.json" ] || fail "the pause $pause left a report"
    done
    drv "unsetenv NUV_FLEET_SCREEN_PAUSE"

    fleet_device phone "$fleet_phone" --password "$fleet_password" --flash-seconds 32 \
        --fetch-delay-ms 1500 --lose-ack-every 150 --product-name NUV-730 \
        --software-version "4.0.3(b)" --serial-number FM5000000002 --mac-address 00:0E:08:00:00:02
    fleet_device phone2 "$fleet_phone2" --flash-seconds 5 --fetch-delay-ms 800 \
        --product-name NUV-720 --software-version "4.0.3(b)" --serial-number FM5000000003 \
        --mac-address 00:0E:08:00:00:03
    fleet_device adapter "$fleet_adapter" --flash-seconds 5 --product-name NUV-2200 \
        --software-version "2.3.0(c)" --serial-number AT2200000004
    fleet_device printer "$fleet_printer" --product-name LaserJet --software-version "1.0"

    step "discover $fleet_net.0/28"
    fleet_run discover "discover $fleet_net.0/28 --list $(q "$(winpath "$fleet_work/found.txt")") \
--report $(q "$(winpath "$fleet_work/found.json")")"
    fleet_wait discover 0 120
    fleet_expect discover '^port 80: 14/14 addresses tried, 4 answered'
    fleet_expect discover "^$fleet_phone +- .*password needed"
    fleet_expect discover "^$fleet_phone2 +NUV-720 +4\.0\.3\(b\)"
    fleet_expect discover "^$fleet_adapter +NUV-2200 +2\.3\.0\(c\)"
    fleet_expect discover "^$fleet_printer +LaserJet .*not a NUV"
    [ "$(grep -v '^#' "$fleet_work/found.txt" | cut -d ' ' -f 1 | tr '\n' ' ')" = \
        "$fleet_phone $fleet_phone2 $fleet_adapter " ] ||
        fail "the list found: $(cat "$fleet_work/found.txt")"

    step "inventory of the list found, the password from NUV_FLEET_PASSWORD"
    drv "setenv NUV_FLEET_PASSWORD $(q "$fleet_password")"
    fleet_run inventory "inventory $(q "$(winpath "$fleet_work/found.txt")") \
--report $(q "$(winpath "$fleet_work/inventory.json")") --log-dir $(q "$(winpath "$fleet_work/logs")")"
    fleet_wait inventory 0 120
    fleet_outcome "$fleet_work/inventory.json" "$fleet_phone" read
    fleet_outcome "$fleet_work/inventory.json" "$fleet_phone2" read
    fleet_outcome "$fleet_work/inventory.json" "$fleet_adapter" read
    grep -qx 'judgment=skipped: NUV-2200 is not a NUV-730/720' <<<"$(fleet_row "$fleet_work/inventory.json" "$fleet_adapter")" ||
        fail "the adapter's judgment: $(fleet_row "$fleet_work/inventory.json" "$fleet_adapter")"
    grep -qx 'serial_number=FM5000000002' <<<"$(fleet_row "$fleet_work/inventory.json" "$fleet_phone")" ||
        fail "the protected phone was not read: $(fleet_row "$fleet_work/inventory.json" "$fleet_phone")"

    step "one device's upgrade, every screen photographed"
    printf '%s\n' "$fleet_phone" >"$fleet_work/one.txt"
    # Each screen stays 1.5 s before nuv-fleet.exe answers it, time enough
    # for its picture; nuv-fleet.exe itself is never held.
    drv "setenv NUV_FLEET_SCREEN_PAUSE 1500"
    fleet_run photographed "upgrade $(q "$(winpath "$fleet_work/one.txt")") \
--report $(q "$(winpath "$fleet_work/one.json")")"
    drv "photograph-start $(q "$(winpath "$fleet_work")")"
    fleet_wait_for photographed "$fleet_phone +.*(uploading|flashing)" 90
    fleet_no_password_in_programs
    drv "wait-exit 150000"
    local photographed_status
    photographed_status=$(sed -n 's/^exit //p' <<<"$reply")
    drv "photograph-stop"
    echo "$reply" >"$lane_out/photos.txt"
    drv "unsetenv NUV_FLEET_SCREEN_PAUSE"
    [ "$photographed_status" = 0 ] || fail "the photographed upgrade ended with $photographed_status"
    fleet_outcome "$fleet_work/one.json" "$fleet_phone" upgraded
    local screen
    for screen in warning-139 address-305 password-104 confirm-103 waiting-114 upload-110 \
        connecting-105 success-111; do
        grep -q "^photo [0-9]*-$screen\.bmp" "$lane_out/photos.txt" ||
            fail "no picture of the $screen screen: $(cat "$lane_out/photos.txt")"
    done
    # The upload screen twice at least: the upload, then the flash wait.
    [ "$(grep -c '^photo [0-9]*-upload-110\.bmp' "$lane_out/photos.txt")" -ge 2 ] ||
        fail "the upload screen was not photographed in the flash wait"
    local bmp
    for bmp in "$fleet_work"/[0-9][0-9]-*.bmp; do
        /usr/bin/convert "$bmp" "$out/fleet-$(basename "${bmp%.bmp}").png" ||
            fail "cannot convert $bmp"
    done
    [ "$(fleet_fetches phone)" = "$(md5_of "$release_image") " ] ||
        fail "the phone fetched: $(fleet_fetches phone)"

    fleet_person_acts
    fleet_person_cancels

    step "an upgrade cut short by two Ctrl-C"
    # Fresh devices: the phone back at its old version, slow to fetch.
    fleet_device phone "$fleet_phone" --password "$fleet_password" --flash-seconds 5 \
        --fetch-delay-ms 60000 --product-name NUV-730 --software-version "4.0.3(b)"
    fleet_device phone2 "$fleet_phone2" --flash-seconds 5 --fetch-delay-ms 500 \
        --product-name NUV-720 --software-version "4.0.3(b)"
    printf '%s\n' "# the phones and an adapter" "$fleet_phone" "$fleet_phone2" "$fleet_adapter" \
        >"$fleet_work/devices.txt"
    # A link planted at the report's first temporary name: never followed.
    printf 'not nuv-fleet'"'"'s\n' >"$lane_out/planted-target"
    ln -s "$lane_out/planted-target" "$fleet_work/upgrade.json.part"
    fleet_run cut "upgrade $(q "$(winpath "$fleet_work/devices.txt")") --parallel 4 \
--report $(q "$(winpath "$fleet_work/upgrade.json")") --log-dir $(q "$(winpath "$fleet_work/logs")")"
    fleet_wait_for cut "$fleet_phone2 +.*flashing" 60
    fleet_wait_for cut "$fleet_phone +.*waiting" 30
    fleet_outcome "$fleet_work/upgrade.json" "$fleet_phone2" delivered
    drv "ctrl-c"
    fleet_wait_for cut 'no new starts, the running finish' 10
    drv "ctrl-c"
    fleet_wait cut 1 60
    fleet_outcome "$fleet_work/upgrade.json" "$fleet_phone2" delivered
    fleet_outcome "$fleet_work/upgrade.json" "$fleet_phone" cancelled
    fleet_outcome "$fleet_work/upgrade.json" "$fleet_adapter" skipped
    [ "$(cat "$lane_out/planted-target")" = "not nuv-fleet's" ] || fail "the planted link was followed"
    [ -L "$fleet_work/upgrade.json.part" ] || fail "the planted link was removed"

    step "resumed, with a device whose upload stops half-way"
    # The delivered phone flashes for its 5 s: resumed once it answers again.
    local answered=""
    for _ in $(seq 1 100); do
        in_pc curl -s -m 1 -o /dev/null "http://$fleet_phone2/" && { answered=1; break; }
        sleep 0.2
    done
    [ -n "$answered" ] || fail "the delivered phone did not come back after its flash"
    fleet_device phone "$fleet_phone" --password "$fleet_password" --flash-seconds 5 \
        --fetch-delay-ms 1000 --product-name NUV-730 --software-version "4.0.3(b)"
    fleet_device halfway "$fleet_halfway" --flash-seconds 5 --fetch-delay-ms 500 \
        --silent-after-block 500 --product-name NUV-730 --software-version "4.0.3(b)"
    printf '%s\n' "$fleet_halfway" >>"$fleet_work/devices.txt"
    fleet_run resumed "upgrade $(q "$(winpath "$fleet_work/devices.txt")") --parallel 4 \
--resume $(q "$(winpath "$fleet_work/upgrade.json")") --report $(q "$(winpath "$fleet_work/upgrade.json")") \
--log-dir $(q "$(winpath "$fleet_work/logs")")"
    fleet_wait_for resumed "$fleet_phone +.*(waiting|uploading|flashing)" 60
    fleet_no_password_in_programs
    # A second run on the same report while this one holds it: refused at
    # once with one line naming the holder, no device reached.
    local second_status=0
    in_pc wine "$fleet_exe" inventory "$(winpath "$fleet_work/devices.txt")" \
        --report "$(winpath "$fleet_work/upgrade.json")" >"$lane_out/second.out" \
        2>"$lane_out/second.err" || second_status=$?
    [ "$second_status" = 2 ] ||
        fail "a second run on the report ended with $second_status: $(cat "$lane_out/second.err")"
    [ "$(tr -d '\r' <"$lane_out/second.err" | wc -l)" = 1 ] &&
        tr -d '\r' <"$lane_out/second.err" |
        grep -Eq '^nuv-fleet: .*upgrade\.json is in use by another nuv-fleet run \(process [0-9]+, started 20[0-9-]+T' ||
        fail "the second run said: $(cat "$lane_out/second.err")"
    [ ! -s "$lane_out/second.out" ] || fail "the second run wrote: $(cat "$lane_out/second.out")"
    fleet_wait resumed 1 180
    [ ! -e "$fleet_work/upgrade.json.lock" ] || fail "the lock file outlived its run"
    fleet_outcome "$fleet_work/upgrade.json" "$fleet_phone" upgraded
    fleet_outcome "$fleet_work/upgrade.json" "$fleet_phone2" upgraded
    grep -qx 'version_before=4.0.3(b)' <<<"$(fleet_row "$fleet_work/upgrade.json" "$fleet_phone2")" ||
        fail "the delivered phone lost its history: $(fleet_row "$fleet_work/upgrade.json" "$fleet_phone2")"
    fleet_outcome "$fleet_work/upgrade.json" "$fleet_adapter" skipped
    fleet_outcome "$fleet_work/upgrade.json" "$fleet_halfway" failed
    grep -q 'Firmware Upload Incomplete' <<<"$(fleet_row "$fleet_work/upgrade.json" "$fleet_halfway")" ||
        fail "the half-way device: $(fleet_row "$fleet_work/upgrade.json" "$fleet_halfway")"
    # Each phone took the image once over both runs.
    [ "$(fleet_fetches phone2)" = "$(md5_of "$release_image") " ] ||
        fail "the delivered phone fetched: $(fleet_fetches phone2)"
    fleet_no_password_in_files

    step "the report, resumed by the Linux nuv-fleet"
    printf '%s\n' "$fleet_phone" "$fleet_phone2" >"$fleet_work/done.txt"
    in_pc "$native_build/nuv-fleet" upgrade "$fleet_work/done.txt" --resume "$fleet_work/upgrade.json" \
        --program "$native_build/nuv-upgrade" >"$lane_out/linux-resume.out" 2>&1 ||
        { cat "$lane_out/linux-resume.out"; fail "the Linux nuv-fleet did not take the report"; }
    grep -q '^resume: 2 devices done in' "$lane_out/linux-resume.out" ||
        fail "the Linux nuv-fleet resumed: $(cat "$lane_out/linux-resume.out")"
    stop_driver
    fleet_stop_devices
}
