#!/usr/bin/env bash
# Starts the program (scripts/run.sh) under a virtual X server, picks the sample risks and
# claims files as a user would, presses "Criticar", answers its message boxes and saves a
# picture of the window: docs/window.png, or the file named as the first argument. A second
# argument WIDTHxHEIGHT resizes the window before the picture is taken.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages xvfb xdotool imagemagick fonts-liberation2
out=$(realpath -m "${1:-docs/window.png}")
size=${2:-}
mkdir -p "$(dirname "$out")"

# The sample files under a short, fixed folder, since the report shows the paths typed.
sample=${TMPDIR:-/tmp}/zeq-amostra
rm -rf "$sample"
mkdir -p "$sample"
cp app/sample/data/riscos.dbf app/sample/data/sinistros.dbf "$sample"/

display=
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=:$n; break; fi
done
[ -n "$display" ] || { echo "no free X display" >&2; exit 1; }

xvfb_pid= program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$sample"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

scripts/run.sh &
program_pid=$!
# The first start builds the program; wait for its window while it is still on its way.
win=
while [ -z "$win" ]; do
  kill -0 "$program_pid" 2>/dev/null || { echo "the program ended before its window showed" >&2; exit 1; }
  win=$(xdotool search --onlyvisible --name '^ORVEN - ' 2>/dev/null | head -n1 || true)
  [ -n "$win" ] || sleep 1
done
sleep 1

# Click into each box, type its path, and press Enter, which presses the default button.
xdotool mousemove --window "$win" 200 30 click 1
xdotool type --delay 2 "$sample/riscos.dbf"
xdotool mousemove --window "$win" 200 73 click 1
xdotool type --delay 2 "$sample/sinistros.dbf"
xdotool key Return

# Each date that fails the calendar test is shown in a box; answer them until none comes.
quiet=0
while [ "$quiet" -lt 6 ]; do
  sleep 0.5
  box=$(xdotool search --onlyvisible --name '^MIRANTOVESCA ZEQ$' 2>/dev/null | head -n1 || true)
  if [ -n "$box" ]; then
    xdotool windowfocus --sync "$box" key Return
    quiet=0
  else
    quiet=$((quiet + 1))
  fi
done

if [ -n "$size" ]; then
  xdotool windowsize --sync "$win" "${size%x*}" "${size#*x}"
  sleep 1
fi
import -window "$win" "$out"
echo "Saved $out"

# Close the window with its "Fechar" button, as a user would.
xdotool mousemove --window "$win" "$(( $(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p') - 60 ))" 79 click 1
for _ in $(seq 50); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
