#!/usr/bin/env bash
# Starts the real program on a virtual X display, goes through the lexicon
# page, the search page, the about page and the detail window, and saves a
# screenshot of each into OUT_DIR (no pixel comparison: the fonts differ
# from machine to machine). Then leaves through "Kilépés" and checks that
# the program ended normally and removed its database file.
#   screenshots.sh PROGRAM OUT_DIR
set -euo pipefail
program=$(realpath "$1")
out=$(mkdir -p "$2" && realpath "$2")

for tool in Xvfb xdotool import; do
  if ! command -v "$tool" >/dev/null; then
    echo "screenshots: $tool is missing (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and tells it.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 100); do
  read -r -t 0.1 display <&"$fd" || true
  [ -n "$display" ] && break
done
[ -n "$display" ] || { echo "screenshots: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
# The X libraries keep caches until exit; leaks are the unit tests' concern.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

cd "$work"
"$program" >"$work/program.log" 2>&1 &
app_pid=$!

# Waits until a window with the title $1 is mapped; prints its id.
wait_window() {
  local id=""
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "screenshots: no window \"$1\"" >&2
  cat "$work/program.log" >&2
  return 1
}
settle() { sleep 0.7; }
shot() { import -window "$1" "$out/$2.png"; echo "screenshots: $out/$2.png"; }
# Opens menu item number $1 of "Lehetőségek" with the keyboard.
menu() {
  xdotool windowfocus --sync "$main" 2>/dev/null || true
  xdotool key alt
  sleep 0.2
  xdotool key Down
  for _ in $(seq 2 "$1"); do xdotool key Down; done
  xdotool key Return
  settle
}

main=$(wait_window " Orvellan:")
xdotool windowfocus --sync "$main" 2>/dev/null || true
settle
shot "$main" lexikon

menu 2
shot "$main" kereses
menu 3
shot "$main" bemutatkozas
menu 1

# A double click on the grid's first row opens the detail window.
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove --window "$main" 90 104 click --repeat 2 --delay 80 1
detail=$(wait_window " Találat:")
settle
shot "$detail" reszletek
xdotool windowfocus --sync "$detail" 2>/dev/null || true
xdotool key Escape
settle

# "Kilépés" (the fourth entry; the separator is skipped) and Yes.
menu 4
box=$(wait_window "Figyelem:")
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Return
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
  echo "screenshots: the program did not end after Kilépés"
  exit 1
fi
wait "$app_pid" && code=0 || code=$?
app_pid=""
[ "$code" -eq 0 ] || { echo "screenshots: exit code $code"; cat "$work/program.log"; exit 1; }
[ ! -e "$work/Tobrask.vlmd" ] || { echo "screenshots: Tobrask.vlmd was left behind"; exit 1; }
echo "screenshots: done"
