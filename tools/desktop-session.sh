#!/usr/bin/env bash
# Uses the real program as a person would, on a virtual X server with a
# window manager, driven by xdotool (clicks, Tab, Enter, typing): adds a
# folder, sets options, shows the result preview, runs, reads the summary,
# presses "Open folder" (answered by a stand-in for the file manager),
# closes, starts again and finds the options as they were left. Saves a
# screenshot of each step into OUT and checks what it can.
#
#   tools/desktop-session.sh [OUT]
#
# The clicks are placed for the window's default size and the built-in skin.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BRISKLUME_BUILD_DIR:-$root/build}"
out="$(realpath -m "${1:-$build/desktop-session}")"
for tool in Xvfb openbox xdotool import; do
  command -v "$tool" >/dev/null || { echo "needs $tool (xvfb, openbox, xdotool, imagemagick)" >&2; exit 2; }
done
cmake --build "$build" --parallel "$(nproc)" --target brisklume >/dev/null

home="$(mktemp -d)"
display=":$((90 + RANDOM % 100))"
cleanup() {
  kill "$program" "$manager" "$server" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/config/Brisklume" "$home/Pictures/holiday" "$home/Pictures/out" "$home/bin" "$out"
printf '[General]\nNotFirstRun29=1\n' > "$home/config/Brisklume/Brisklume.conf"
cp "$root"/samples/*.jpg "$home/Pictures/holiday/"
# The desktop's file manager, as the program reaches it: a stand-in that
# notes what it was asked to open.
printf '#!/bin/sh\necho "$@" >> "$HOME/opened.txt"\n' > "$home/bin/xdg-open"
chmod +x "$home/bin/xdg-open"

export DISPLAY="$display"
Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 & server=$!
sleep 1
openbox >/dev/null 2>&1 & manager=$!
sleep 1

start() {
  HOME="$home" PATH="$home/bin:$PATH" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    LC_ALL=C.UTF-8 "$build/ui/brisklume" >>"$home/program.log" 2>&1 & program=$!
  window="$(xdotool search --sync --onlyvisible --name '^Brisklume$' | head -1)"
  xdotool windowactivate --sync "$window"
  sleep 1
}
# Closed as a person does, with the window manager's Alt+F4.
close() {
  xdotool windowactivate --sync "$window" key alt+F4
  sleep 2
  ! kill -0 "$program" 2>/dev/null || fail "the window did not close"
}
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep "${3:-0.4}"; }
shot() { import -window root "$out/$1.png"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

start
shot 01-started
click 421 223 0.6                      # Add
xdotool key Down Down Return; sleep 1  # ... Add folder
xdotool type --delay 5 "$home/Pictures/holiday"; xdotool key Return; sleep 1.5
shot 02-folder-added
click 164 260                          # Resize options
click 25 291; click 103 291            # Resize, Turn by camera orientation
click 340 404; xdotool key ctrl+a; xdotool type 50; xdotool key Tab
shot 03-resize-options
click 490 260                          # Effects: the focus is on Grayscale
xdotool key space
click 278 260                          # Save options
click 276 350; click 467 350           # Manual directory, its field
xdotool type --delay 5 "$home/Pictures/out"; xdotool key Tab
click 281 17 2                         # Result
shot 04-result-preview
click 656 504 4                        # Do it!
shot 05-summary
xdotool key Tab Return; sleep 1        # Open folder
[ "$(cat "$home/opened.txt" 2>/dev/null)" = "file://$home/Pictures/out" ] || fail "Open folder did not open the output folder"
for picture in canon jolla portrait; do
  [ -s "$home/Pictures/out/$picture.jpg" ] || fail "$picture.jpg was not written"
done
close

start
click 164 260
shot 06-restarted-resize-options
click 278 260
shot 07-restarted-save-options
# Closed again, the window stores what its controls show: the options as
# they were left only if they were restored.
close
for stored in sePercent=50 cbGrayscale=true cbAutoOrient=true rbToManualDirectory=true \
              "deTargetDir=$home/Pictures/out"; do
  grep -qx "$stored" "$home/config/Brisklume/Brisklume.conf" || fail "not restored: $stored"
done
echo "desktop session passed; screenshots in $out"
