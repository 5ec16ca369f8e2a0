#!/usr/bin/env bash
# The dialog program from outside, as a person uses it: under Wine on the X display in DISPLAY,
# type the two paths, click "Create Image!", confirm "Image Created", check the image, close the
# window and check the exit status. Leaves screenshots of the dialog in SHOT_DIR.
#   black_box.sh EXE PAYLOAD SHOT_DIR
set -uo pipefail
exe="$1" payload="$2" shots="$3"

fail() {
  echo "FAIL: $*" >&2
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
  exit 1
}

# wait_for SECONDS COMMAND...: runs COMMAND until it succeeds, for at most SECONDS.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# The X window of a top-level Windows window is named by its caption.
find_window() { found="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)"; [ -n "$found" ]; }
no_window() { ! find_window "$1"; }
ended() { ! kill -0 "$pid" 2>/dev/null; }

[ -n "${DISPLAY:-}" ] || fail "no X display (DISPLAY is not set)"
for tool in wine winepath xdotool /usr/bin/import; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

# A short folder, so that the typed paths fit the fields in the screenshot.
work="$(mktemp -d "${TMPDIR:-/tmp}/rurarior.XXXXXX")" || fail "no temporary folder"
trap 'rm -rf "$work"' EXIT
mkdir -p "$shots" || fail "cannot make $shots"
head -c 32768 /dev/urandom >"$work/game.sms"
romPath="$(winepath -w "$work/game.sms")"
outputPath="$(winepath -w "$work/game.gba")"

(cd "$work" && exec wine "$exe") &
pid=$!

wait_for 30 find_window "Tavrin Rurarior" || fail "the dialog did not open"
dialog="$found"
xdotool windowfocus --sync "$dialog"

# The focus starts in the first field of the tab order, "Output file:"; three tabs further on
# (its "Browse...", "Create Image!") is "SMS Rom:".
xdotool type --delay 5 "$outputPath"
xdotool key Tab Tab Tab
xdotool type --delay 5 "$romPath"
/usr/bin/import -window "$dialog" "$shots/dialog.png" || fail "no screenshot"

# "Create Image!" is centred 17 dialog units above the client area's bottom edge; Wine's frame
# is 3 pixels and "MS Sans Serif" 8 makes a dialog unit about 1.5 pixels.
geometry="$(xdotool getwindowgeometry --shell "$dialog")" || fail "no geometry"
eval "$geometry"
scale="$(( (WIDTH - 6) * 1000 / 305 ))"
x=$(( 3 + 154 * scale / 1000 ))
y=$(( HEIGHT - 3 - 17 * scale / 1000 ))
xdotool mousemove --window "$dialog" "$x" "$y" click 1

if ! wait_for 30 find_window "Image Created"; then
  find_window "Error" && fail "an Error box came instead of \"Image Created\""
  fail "no \"Image Created\" box"
fi
box="$found"
/usr/bin/import -window root "$shots/image-created.png" || fail "no screenshot"
xdotool windowfocus --sync "$box"
xdotool key Return
wait_for 10 no_window "Image Created" || fail "the box did not close"

cat "$payload" "$work/game.sms" | cmp - "$work/game.gba" || fail "game.gba is not payload + ROM"
find_window "Tavrin Rurarior" || fail "the dialog closed after the build"

# Alt+F4, the window's close command (without a window manager Wine reads the keys itself).
xdotool windowfocus --sync "$dialog"
xdotool key alt+F4
wait_for 20 ended || fail "the program did not end after Alt+F4"
wait "$pid"
status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status"
echo "dialog built the image and closed with status 0; screenshots in $shots"
