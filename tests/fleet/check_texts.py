# tests/fleet/check_texts.py: what nuv-fleet wrote, read as a person's tools read it.
#
# Each argument is KIND:VALUE:
#   plain:PATH     a file a person cats or opens (output, a log, a list, a
#                  report): UTF-8, and no control but its line breaks, no
#                  C1 control, no bidirectional control;
#   terminal:PATH  what a pseudo-terminal got: the same, but for the view's
#                  own moves (CR, cursor up N, erase below);
#   csv:PATH       a CSV report: read by Python's csv module at commas, at
#                  semicolons (as a spreadsheet of many European locales
#                  does) and at tabs: the same records at commas and at
#                  semicolons, every record as wide as the header read at
#                  commas, and no cell any way that a spreadsheet would run
#                  as a formula, after blanks and quotes or not;
#   cells:PATH     the same but for the records: a CSV of texts made to
#                  break a reader's quoting (a ';' before a quote starts a
#                  quoted cell at semicolons that runs into the next record),
#                  where only the cells are checked;
#   show:TEXT      a text that the screen of the terminal file before it must
#                  show (a device's text as nuv-fleet writes it), or that a
#                  cell of the CSV file before it, read at commas, must hold
#                  whole.
# Plain and terminal files are also fed to pyte, a terminal emulator: the
# title and icon name stay unset, and the screen shows the file's first line
# where it was written (nothing erased it or moved the cursor over it).
# Prints each fault; exits 1 when there is any.
import csv
import io
import re
import sys

import pyte

faults = []

# nuv-fleet's own moves on a terminal: a frame redrawn in place.
VIEW_MOVES = re.compile(rb"\r\x1b\[[0-9]+A|\x1b\[J")
BIDI = {0x061C, 0x200E, 0x200F, 0x2028, 0x2029, *range(0x202A, 0x202F), *range(0x2066, 0x206A)}
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def fault(path, what):
    faults.append(f"{path}: {what}")


def check_characters(path, data, allowed):
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        fault(path, f"not UTF-8 at byte {e.start}: {data[e.start:e.start + 8]!r}")
        return
    for at, ch in enumerate(text):
        code = ord(ch)
        hidden = code < 0x20 or code == 0x7F or 0x80 <= code <= 0x9F or code in BIDI
        if hidden and ch not in allowed:
            fault(path, f"U+{code:04X} at character {at}: {text[max(0, at - 20):at + 20]!r}")
            return


def screen_of(data, lines):
    width = max([len(line) for line in data.split(b"\n")] + [80]) + 1
    screen = pyte.Screen(width, lines)
    screen.set_mode(pyte.modes.LNM)  # a file's LF starts a line, as cat shows it
    pyte.ByteStream(screen).feed(data)
    return screen


def check_screen(path, data, shows):
    screen = screen_of(data, data.count(b"\n") + 2)
    if screen.title or screen.icon_name:
        fault(path, f"the terminal's title became {screen.title!r} ({screen.icon_name!r})")
    first = data.split(b"\n", 1)[0].split(b"\r")[0].decode("utf-8", "replace").rstrip()
    if first and screen.display[0].rstrip() != first:
        fault(path, f"the first line {first!r} is now {screen.display[0].rstrip()!r}")
    shown = "\n".join(screen.display)
    for text in shows:
        if text not in shown:
            fault(path, f"the screen does not show {text!r}")
    return shown


def check_csv(path, data, shows, same_records=True):
    text = data.decode("utf-8", "replace")  # check_characters names bytes that are not
    by_comma = list(csv.reader(io.StringIO(text, newline=""), delimiter=","))
    by_semicolon = list(csv.reader(io.StringIO(text, newline=""), delimiter=";"))
    by_tab = list(csv.reader(io.StringIO(text, newline=""), delimiter="\t"))
    if same_records and len(by_comma) != len(by_semicolon):
        fault(path, f"{len(by_comma)} records at commas, {len(by_semicolon)} at semicolons")
    cells = {cell for row in by_comma for cell in row}
    for text in shows:
        if text not in cells:
            fault(path, f"no cell read at commas is {text!r}")
    for number, row in enumerate(by_comma if same_records else []):
        if len(row) != len(by_comma[0]):
            fault(path, f"record {number + 1} has {len(row)} cells, the header {len(by_comma[0])}")
    for separator, rows in ((",", by_comma), (";", by_semicolon), ("\t", by_tab)):
        for number, row in enumerate(rows):
            for cell in row:
                if cell.lstrip(' "').startswith(FORMULA_STARTS):
                    fault(path, f"split at {separator!r}, record {number + 1} has the formula {cell!r}")


def shows_after(arguments, index):
    shows = []
    for argument in arguments[index + 1:]:
        if not argument.startswith("show:"):
            break
        shows.append(argument[len("show:"):])
    return shows


def main(arguments):
    for index, argument in enumerate(arguments):
        kind, _, path = argument.partition(":")
        if kind == "show":
            continue
        with open(path, "rb") as f:
            data = f.read()
        if kind == "plain":
            check_characters(path, data, "\n")
            check_screen(path, data, [])
        elif kind == "terminal":
            check_characters(path, VIEW_MOVES.sub(b"", data), "\r\n")
            check_screen(path, data, shows_after(arguments, index))
        elif kind == "csv":
            check_characters(path, data.replace(b"\r\n", b"\n"), "\n")
            check_csv(path, data, shows_after(arguments, index))
        elif kind == "cells":
            check_characters(path, data.replace(b"\r\n", b"\n"), "\n")
            check_csv(path, data, shows_after(arguments, index), same_records=False)
        else:
            fault(argument, "unknown kind")
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
