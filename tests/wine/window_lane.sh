# tests/wine/window_lane.sh: the window lane of run_wine_e2e, sourced by
# it: NUV Fleet (nuv-fleet-window.exe) under Wine on the lane's LAN, its
# buttons pressed through the lane's driver, driving the real
# nuv-upgrade.exe for simulated devices in the other namespace.
#
#   release     its version information and manifest (common controls 6,
#               per-monitor DPI, asInvoker) read back through Windows; a
#               program of the Windows subsystem that links only Windows' DLLs
#   open        Open list..., the path typed into the common dialog: its rows
#   find        Find devices on the LAN's /28: the port-80 pass's progress on
#               the status line, then the rows of the NUVs found
#   read        the found devices read with the password typed in the window
#   upgrade     the four upgraded side by side, their screens hidden (none on
#               the desktop); a person's clicks and keys meanwhile (in the
#               list, Enter, Escape, and where an upgrader's Cancel stands
#               hidden) change no outcome: the report the window keeps
#               equals, row for row in outcome, nuv-fleet.exe's for the same
#               fresh devices, and each device fetched what its row says
#   record      the failed device's record opened from its row (Enter)
#   save        Save report..., the path typed into the common dialog: the
#               report saved has the run's outcomes
#   Stop        an upgrade at two side by side, Stop pressed twice while both
#               wait: the two cancelled, the other two not started
#   close       closing during a run (a real Escape) asks first; confirmed, the run
#               stops as Stop does: the running finish upgraded, no other
#               starts, and the window goes, its report complete
# A photograph of the window at each state: window-NN-<state>.png.
#
# It uses run_wine_e2e's and fleet_lane.sh's variables and functions.

window_exe=""
window_pid=""
window_phone_commands=0
window_phone2_commands=0
window_work=""  # C:\NUV in the lane's prefix: the paths the photographs show
# The controls' numbers (fleet/windows/window/window_ids.h).
readonly W_PASSWORD=1002 W_PARALLEL=1003 W_REPORT=1007 W_DEVICES=1008 W_FIND=1010 W_OPEN=1011 \
    W_READ=1012 W_UPGRADE=1013 W_STOP=1014 W_SAVE=1015 W_STATUS=1016 W_RECORD=1101 W_RANGE=1201

# window_photo NAME: the whole screen as window-NAME.png.
window_photo() {
    in_pc import -window root "$out/window-$1.png" 2>>"$lane_out/import.log" ||
        fail "screenshot window-$1.png"
}

# window_start: the window, found by its caption and made the driver's own.
window_start() {
    ip netns exec "$pc_ns" wine "$window_exe" >"$lane_out/window.out" 2>&1 3>&- &
    window_pid=$!
    drv "wait-caption \"NUV Fleet\" 90000"
}

# window_file NAME: NAME in the window's folder, as Windows names it.
window_file() { printf 'C:\\NUV\\%s' "$1"; }

# window_file_dialog CAPTION PATH: the window's common file dialog (Open
# or Save As), PATH typed into it for real (its file name box has the
# focus) and confirmed with Enter; back to the window once it has gone.
window_file_dialog() {
    drv "wait-caption $(q "$1") 30000"
    drv "front"
    in_pc xdotool type --delay 20 "$2" >/dev/null 2>&1 || fail "xdotool could not type $2"
    in_pc xdotool key Return >/dev/null 2>&1 || fail "xdotool could not press Enter"
    drv "wait-gone 30000"
    drv "wait-caption \"NUV Fleet\" 30000"
}

# window_status_match REGEX SECONDS: the status line matches REGEX (ERE).
window_status_match() {
    local end=$(( SECONDS + $2 ))
    while (( SECONDS < end )); do
        drv "text $W_STATUS"
        grep -Eq "$1" <<<"$reply" && return 0
        sleep 0.2
    done
    fail "the status line never matched $1: $reply"
}

# window_status_wait TEXT SECONDS: the status line shows a text with TEXT.
window_status_wait() {
    drv "wait-text-part $W_STATUS $(q "$1") $(( $2 * 1000 ))"
}

# window_stage_seen REPORT STAGE SECONDS: a row of the report the window
# keeps reaches STAGE as its last stage while it runs.
window_stage_seen() {
    local end=$(( SECONDS + $3 ))
    while (( SECONDS < end )); do
        window_stages "$1" | grep -q " $2\$" && return 0
        sleep 0.1
    done
    fail "no device reached $2 in $(basename "$1") within $3 s"
}

# window_devices: fresh simulated devices: the phone behind the password,
# a second phone, an adapter (another family), a phone whose upload stops
# half-way. A fresh device is back at its old version.
window_devices() {
    fleet_device phone "$fleet_phone" --password "$fleet_password" --flash-seconds 5 \
        --fetch-delay-ms 1500 --product-name NUV-730 --software-version "4.0.3(b)"
    fleet_device phone2 "$fleet_phone2" --flash-seconds 5 --fetch-delay-ms 800 \
        --product-name NUV-720 --software-version "4.0.3(b)"
    fleet_device adapter "$fleet_adapter" --flash-seconds 5 --product-name NUV-2200 \
        --software-version "2.3.0(c)"
    fleet_device halfway "$fleet_halfway" --flash-seconds 5 --fetch-delay-ms 500 \
        --silent-after-block 500 --product-name NUV-730 --software-version "4.0.3(b)"
}

# window_slow_phones MS: the two phones fresh, each fetching MS ms after
# its upgrade command: time to stop or close the run while they wait.
window_slow_phones() {
    fleet_device phone "$fleet_phone" --password "$fleet_password" --flash-seconds 3 \
        --fetch-delay-ms "$1" --product-name NUV-730 --software-version "4.0.3(b)"
    fleet_device phone2 "$fleet_phone2" --flash-seconds 3 --fetch-delay-ms "$1" \
        --product-name NUV-720 --software-version "4.0.3(b)"
    window_phone_commands=$(window_commands phone)
    window_phone2_commands=$(window_commands phone2)
}

# window_commands NAME: how many upgrade commands device NAME took, in
# its log (which a fresh device of the name appends to).
window_commands() {
    grep -c '"upgrade":{"valid":true' "$lane_out/sim-$1.log" 2>/dev/null || true
}

# window_both_waiting: both phones took an upgrade command since
# window_slow_phones: their programs wait for the fetch.
window_both_waiting() {
    local end=$(( SECONDS + 120 ))
    while (( SECONDS < end )); do
        [ "$(window_commands phone)" -gt "$window_phone_commands" ] &&
            [ "$(window_commands phone2)" -gt "$window_phone2_commands" ] && return 0
        sleep 0.2
    done
    fail "the two phones did not both take an upgrade command"
}

# window_stages REPORT: "address last_stage" a line (none when the report
# is being replaced or not yet there).
window_stages() {
    python3 - "$1" <<'PYEOF' 2>/dev/null || true
import json, sys
for row in json.load(open(sys.argv[1], encoding="utf-8")):
    print(row["address"], row.get("last_stage"))
PYEOF
}

# window_outcomes REPORT: "address outcome" a line, by address.
window_outcomes() {
    python3 - "$1" <<'PYEOF'
import json, sys
rows = json.load(open(sys.argv[1], encoding="utf-8"))
for row in sorted(rows, key=lambda r: r["address"]):
    print(row["address"], row["outcome"])
PYEOF
}

window_release() {
    drv "version-info $(q "$(winpath "$window_exe")")"
    grep -qx "string OriginalFilename \"nuv-fleet-window.exe\"" <<<"$reply" ||
        fail "nuv-fleet-window.exe: $reply"
    grep -qx "string ProductVersion \"$program_version\"" <<<"$reply" ||
        fail "nuv-fleet-window.exe: $reply"
    drv "manifest $(q "$(winpath "$window_exe")")"
    echo "$reply" >"$lane_out/manifest.txt"
    grep -qx 'run-level asInvoker ui-access=0' <<<"$reply" || fail "the window's run level: $reply"
    grep -q 'Microsoft.Windows.Common-Controls.*version=.*"6\.' <<<"$reply" ||
        fail "the window's manifest names no common controls 6: $reply"
    grep -qi 'PerMonitorV2' <<<"$reply" || fail "the window's manifest: no per-monitor DPI: $reply"
    local headers
    headers=$(x86_64-w64-mingw32-objdump -p "$window_exe")
    grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" ||
        fail "nuv-fleet-window.exe is not a program of the Windows subsystem"
    local dll
    for dll in $(x86_64-w64-mingw32-objdump -p "$window_exe" | sed -n 's/^\tDLL Name: //p' |
        tr 'A-Z' 'a-z'); do
        case $dll in
        kernel32.dll | user32.dll | advapi32.dll | shell32.dll | comctl32.dll | comdlg32.dll | \
            ws2_32.dll | msvcrt.dll) ;;
        *) fail "nuv-fleet-window.exe needs $dll, not one of Windows' own" ;;
        esac
    done
}

# window_screens_hidden: while the rows run, no upgrader's screen is on the
# desktop, only the window (a screen shown is hidden at once), and the
# upgraders' screens are there, hidden, one of them with a Cancel: sets
# cancel_x and cancel_y to the middle of that Cancel, where a person would
# have pressed it.
cancel_x="" cancel_y=""
window_screens_hidden() {
    local end=$(( SECONDS + 20 )) shown hidden place
    while (( SECONDS < end )); do
        drv "windows"
        shown=$reply
        drv "hidden-dialogs"
        hidden=$reply
        place=$(sed -n 's/^hidden .* cancel \(-\{0,1\}[0-9]*\) \(-\{0,1\}[0-9]*\) \(-\{0,1\}[0-9]*\) \(-\{0,1\}[0-9]*\)$/\1 \2 \3 \4/p' <<<"$hidden" | head -n 1)
        if ! grep '^window ' <<<"$shown" | grep -vq '"NUV Fleet"$' && [ -n "$place" ]; then
            local left top right bottom
            read -r left top right bottom <<<"$place"
            cancel_x=$(( (left + right) / 2 ))
            cancel_y=$(( (top + bottom) / 2 ))
            echo "$hidden" >"$lane_out/hidden-screens.txt"
            return 0
        fi
        sleep 0.1
    done
    fail "an upgrader's screen stayed on the desktop, or none was hidden: ${shown}${hidden}"
}

# window_person_meddles: real input while the rows run, as a person's: a
# click on a row, keys in the list (Space, Ctrl+A, Down), Enter (the row's
# record, closed by Escape), Escape (the window's question whether to
# close, answered No), and a click where an upgrader's Cancel stands hidden.
# None of it reaches an upgrader: the outcomes are checked after the run.
window_person_meddles() {
    drv "front"
    drv "rect $W_DEVICES"
    local left top right bottom
    read -r _ left top right bottom <<<"$reply"
    in_pc xdotool mousemove $(( left + 60 )) $(( top + 30 )) click 1 >/dev/null 2>&1 ||
        fail "xdotool could not click the list"
    in_pc xdotool key space ctrl+a space Down space >/dev/null 2>&1 || fail "xdotool could not type"
    # The keys reach the window in their own time.
    local end=$(( SECONDS + 20 )) changed=""
    while (( SECONDS < end )); do
        drv "checked $W_DEVICES"
        [ "$reply" != $'checked 0 1 2 3\n' ] && { changed=1; break; }
        sleep 0.2
    done
    [ -n "$changed" ] || fail "the click and keys changed no checkbox: $reply"
    in_pc xdotool key Return >/dev/null 2>&1 || fail "xdotool could not press Enter"
    drv "wait-caption \"Device\" 30000"
    in_pc xdotool key Escape >/dev/null 2>&1 || fail "xdotool could not press Escape"
    drv "wait-gone 30000"
    drv "wait-caption \"NUV Fleet\" 30000"
    in_pc xdotool key Escape >/dev/null 2>&1 || fail "xdotool could not press Escape"
    drv "wait-caption \"NUV Fleet\" 30000 65535"
    drv "msgbox-press 7"
    drv "wait-gone 30000"
    drv "wait-caption \"NUV Fleet\" 30000"
    in_pc xdotool mousemove "$cancel_x" "$cancel_y" click 1 >/dev/null 2>&1 ||
        fail "xdotool could not click at $cancel_x,$cancel_y"
    drv "text $W_STATUS"
    grep -Eq ' [1-9] running' <<<"$reply" ||
        fail "the run had ended before the person's input was all sent: $reply"
    step "a person's input while the rows ran: $(tr -d '\n' <<<"$reply")"
}

# window_check_all: every row checked again, by Ctrl+A in the list (which
# checks all, or unchecks all when all are checked).
window_check_all() {
    drv "front"
    drv "rect $W_DEVICES"
    local left top right bottom
    read -r _ left top right bottom <<<"$reply"
    in_pc xdotool mousemove $(( right - 60 )) $(( top + 30 )) click 1 >/dev/null 2>&1
    # From all checked, the first press unchecks them all: then a second.
    local press end
    for press in 1 2; do
        in_pc xdotool key ctrl+a >/dev/null 2>&1
        end=$(( SECONDS + 20 ))
        while (( SECONDS < end )); do
            drv "checked $W_DEVICES"
            [ "$reply" = $'checked 0 1 2 3\n' ] && return 0
            [ "$press" = 1 ] && [ "$reply" = $'checked\n' ] && break
            sleep 0.2
        done
    done
    fail "Ctrl+A did not check every row: $reply"
}

lane_window() {
    window_exe=$win_build/nuv-fleet-window.exe
    fleet_exe=$win_build/nuv-fleet.exe
    window_work=$prefix/drive_c/NUV
    fleet_work=$window_work
    mkdir -p "$window_work"
    fleet_addresses
    trap fleet_cleanup EXIT

    step "nuv-fleet-window.exe: version information, manifest, subsystem, DLLs"
    start_driver
    window_release

    step "nuv-fleet.exe's Windows ways: /? is --help; a report's message names the path given"
    in_pc wine "$fleet_exe" '/?' >"$lane_out/help.out" 2>&1 || fail "nuv-fleet.exe /? failed"
    local said
    for said in 'Usage: nuv-fleet inventory FILE' 'set NUV_FLEET_PASSWORD=...' \
        'nuv-fleet discover 10.1.0.0/24 --list C:\NUV\devices.txt' 'README.txt beside it'; do
        grep -qF "$said" "$lane_out/help.out" || fail "nuv-fleet.exe /? says nothing like: $said"
    done
    printf '%s\n' "$fleet_phone" >"$window_work/one.txt"
    local status=0
    in_pc wine "$fleet_exe" inventory 'C:\NUV\one.txt' --report 'C:\NUV\no such folder\r.json' \
        >"$lane_out/no-folder.out" 2>"$lane_out/no-folder.err" || status=$?
    [ "$status" = 2 ] || fail "a report in a missing folder: status $status"
    tr -d '\r' <"$lane_out/no-folder.err" |
        grep -qF 'the report cannot be written: C:\NUV\no such folder\r.json: ' ||
        fail "a report in a missing folder: $(cat "$lane_out/no-folder.err")"

    step "the empty window"
    window_devices
    window_start
    expect_caption "NUV Fleet"
    window_photo 01-empty

    step "Open list...: a path typed into the common dialog"
    printf '%s\n' "$fleet_phone" "$fleet_phone2" "$fleet_adapter" "$fleet_halfway" \
        >"$window_work/list.txt"
    drv "click $W_OPEN"
    window_file_dialog "Open" "$(window_file list.txt)"
    window_status_match '^text "4 devices from C:\\\\NUV\\\\list\.txt' 30
    drv "checked $W_DEVICES"
    [ "$reply" = $'checked 0 1 2 3\n' ] || fail "the list opened: $reply"

    step "Find devices on $fleet_net.0/28"
    drv "click $W_FIND"
    drv "wait-caption \"Find devices\" 30000"
    drv "type $W_RANGE $(q "$fleet_net.0/28")"
    window_photo 02-find-range
    drv "click 1"
    drv "wait-caption \"NUV Fleet\" 30000"
    # The port-80 pass's progress on the status line while it runs (the
    # empty addresses keep it going for the sweep's limit, 1 s).
    window_status_match "port 80: [0-9]+/14 addresses tried, [0-9]+ answered" 30
    window_status_wait "; done" 180
    window_photo 03-found
    drv "text $W_STATUS"
    grep -q '4 devices: 0 running, 0 queued, 3 read, 1 password needed' <<<"$reply" ||
        fail "after Find: $reply"

    step "Read, the password typed in the window"
    drv "type $W_PASSWORD $(q "$fleet_password")"
    drv "type $W_REPORT $(q "$(window_file inventory.json)")"
    drv "click $W_READ"
    window_status_match ' [1-9] running' 60
    window_photo 04-reading
    window_status_wait "; done" 180
    window_photo 05-read
    [ "$(window_outcomes "$window_work/inventory.json" | awk '{print $2}' | sort -u)" = read ] ||
        fail "the window's inventory: $(window_outcomes "$window_work/inventory.json")"
    grep -qx 'judgment=skipped: NUV-2200 is not a NUV-730/720' \
        <<<"$(fleet_row "$window_work/inventory.json" "$fleet_adapter")" ||
        fail "the adapter's judgment: $(fleet_row "$window_work/inventory.json" "$fleet_adapter")"

    step "Upgrade checked: the four side by side, their screens hidden; a person's clicks and keys meanwhile"
    drv "type $W_REPORT $(q "$(window_file window-upgrade.json)")"
    drv "click $W_UPGRADE"
    window_stage_seen "$window_work/window-upgrade.json" uploading 120
    window_screens_hidden
    window_photo 06-upgrading
    window_person_meddles
    fleet_no_password_in_programs
    window_status_wait "; done" 300
    window_photo 07-upgraded
    local window_fetches
    window_fetches="$(fleet_fetches phone)|$(fleet_fetches phone2)|$(fleet_fetches adapter)"
    [ "$window_fetches" = "$(md5_of "$release_image") |$(md5_of "$release_image") |" ] ||
        fail "the devices fetched (phone|phone2|adapter): $window_fetches"

    step "the failed device's record, from its row"
    drv "front"
    drv "rect $W_DEVICES"
    local left top right bottom
    read -r _ left top right bottom <<<"$reply"
    in_pc xdotool mousemove $(( right - 60 )) $(( top + 30 )) click 1 >/dev/null 2>&1
    in_pc xdotool key End Return >/dev/null 2>&1
    drv "wait-caption \"Device\" 30000"
    drv "text $W_RECORD"
    grep -q "address: $fleet_halfway" <<<"$reply" && grep -q 'outcome: failed' <<<"$reply" ||
        fail "the record shown: $reply"
    window_photo 08-failed-record
    drv "click 2"
    drv "wait-caption \"NUV Fleet\" 30000"

    step "Save report...: a path typed into the common dialog, the run's report saved"
    drv "click $W_SAVE"
    window_file_dialog "Save As" "$(window_file saved.json)"
    window_status_match 'report: C:\\\\NUV\\\\saved\.json' 30
    diff <(window_outcomes "$window_work/window-upgrade.json") \
        <(window_outcomes "$window_work/saved.json") >&2 ||
        fail "the report saved differs from the run's own"

    step "nuv-fleet.exe on the same fresh devices: the same outcomes"
    window_devices
    printf '%s\n' "$fleet_phone" "$fleet_phone2" "$fleet_adapter" "$fleet_halfway" \
        >"$window_work/devices.txt"
    drv "setenv NUV_FLEET_PASSWORD $(q "$fleet_password")"
    fleet_run console "upgrade $(q "$(winpath "$window_work/devices.txt")") --parallel 8 \
--report $(q "$(winpath "$window_work/console-upgrade.json")")"
    fleet_wait console 1 300
    window_outcomes "$window_work/window-upgrade.json" >"$lane_out/window-outcomes.txt"
    window_outcomes "$window_work/console-upgrade.json" >"$lane_out/console-outcomes.txt"
    diff "$lane_out/console-outcomes.txt" "$lane_out/window-outcomes.txt" >&2 ||
        fail "the window's outcomes differ from nuv-fleet.exe's"
    printf '%s\n' "$fleet_phone upgraded" "$fleet_phone2 upgraded" "$fleet_adapter skipped" \
        "$fleet_halfway failed" | sort >"$lane_out/expected-outcomes.txt"
    diff "$lane_out/expected-outcomes.txt" "$lane_out/window-outcomes.txt" >&2 ||
        fail "the window's outcomes are not those expected"

    step "Stop twice: no new starts, then the running cancelled"
    window_slow_phones 60000
    window_check_all
    drv "type $W_PARALLEL 2"
    drv "type $W_REPORT $(q "$(window_file stopped.json)")"
    drv "click $W_UPGRADE"
    window_both_waiting
    drv "click $W_STOP"
    window_status_wait "no new starts, the running finish; Stop again cancels them" 30
    window_photo 10-stopped-once
    drv "click $W_STOP"
    window_status_wait "; done" 120
    window_photo 11-stopped
    window_outcomes "$window_work/stopped.json" >"$lane_out/stopped-outcomes.txt"
    printf '%s\n' "$fleet_phone cancelled" "$fleet_phone2 cancelled" "$fleet_adapter not started" \
        "$fleet_halfway not started" | sort | diff - "$lane_out/stopped-outcomes.txt" >&2 ||
        fail "after Stop twice, the outcomes are not those expected"

    step "closing during a run: asked, then the run stops as Stop does"
    window_slow_phones 6000
    drv "type $W_REPORT $(q "$(window_file closing.json)")"
    drv "click $W_UPGRADE"
    window_both_waiting
    # A real Escape, in the window brought to the front.
    drv "front"
    in_pc xdotool key Escape >/dev/null 2>&1 || fail "xdotool could not press Escape"
    # The window's own question: its caption and a message box's text
    # control (the upgraders' screens have such controls too).
    drv "wait-caption \"NUV Fleet\" 30000 65535"
    drv "msgbox-text"
    grep -q 'A run is going on' <<<"$reply" || fail "the close question: $reply"
    window_photo 09-close-question
    drv "msgbox-press 6"
    local end=$(( SECONDS + 180 )) gone=""
    while (( SECONDS < end )); do
        kill -0 "$window_pid" 2>/dev/null || { gone=1; break; }
        sleep 0.1
    done
    [ -n "$gone" ] || fail "the window did not close within 180 s of a confirmed close"
    wait "$window_pid" 2>/dev/null || true
    [ ! -e "$window_work/closing.json.lock" ] || fail "the lock outlived the window's run"
    window_outcomes "$window_work/closing.json" >"$lane_out/closing-outcomes.txt"
    printf '%s\n' "$fleet_phone upgraded" "$fleet_phone2 upgraded" "$fleet_adapter not started" \
        "$fleet_halfway not started" | sort | diff - "$lane_out/closing-outcomes.txt" >&2 ||
        fail "after a confirmed close, the outcomes are not those expected"
    fleet_no_password_in_files
    cp -r "$window_work" "$lane_out/work"
    stop_driver
    fleet_stop_devices
}
