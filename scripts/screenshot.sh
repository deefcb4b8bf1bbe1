#!/usr/bin/env bash
# Builds, starts pk10-service on free loopback ports and the program against it, and saves a
# picture (default: docs/screenshot.png); then saves the updater's window during a slow download
# (default: docs/updater.png).
#   scripts/screenshot.sh [output.png] [record|trend] [--timing N]
# By default the picture is a desktop of its own (Xvfb with dunst as notification server and
# trayer as tray): the main window, the notice of the next settled forecast and the tray icon.
# "record" pictures the 实测记录 window over a record of the real 2016 draws followed live;
# "trend" the 走势 window over the real 2018 draws, which the service then replays (both
# offscreen).
# With --timing N it then starts on that X server, N times each and interleaved, a bare Qt window
# of the same size (the baseline), the program without the web view ("blank") and the whole
# program ("web"), and prints the median time until each window is first painted, as ms and as a
# ratio against the bare window, and the resident memory of every process of the last "web" run.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$top/scripts/deps.sh"
PK10_PACKAGES+=(trayer x11-xserver-utils)
pk10_install_deps
build="${PK10_BUILD_DIR:-$top/build}"
out="$top/docs/screenshot.png"
updater_out="$top/docs/updater.png"
runs=0
mode=
while [ $# -gt 0 ]; do
  case "$1" in
    --timing) runs="$2"; shift 2 ;;
    record) mode=record; shift ;;
    trend) mode=trend; shift ;;
    *) out="$(realpath -m "$1")"; shift ;;
  esac
done
cmake -S "$top" -B "$build" -G Ninja -DPK10_BUILD_GUI=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target pk10-service pk10-screenshot updater_screenshot
mkdir -p "$(dirname "$out")"

work="$(mktemp -d)"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# A desktop of its own: X server, session bus, notification server and tray.
Xvfb -displayfd 3 -screen 0 1500x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"
xsetroot -solid '#3b4252'
dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$work/bus"
export DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p "$work/bus")"
pids+=("$(sed -n 2p "$work/bus")")
cat >"$work/dunstrc" <<'DUNSTRC'
[global]
    monitor = 0
    origin = top-right
    offset = 16x44
    width = 360
    font = WenQuanYi Micro Hei 11
    frame_width = 1
    frame_color = "#88c0d0"
    padding = 10
    horizontal_padding = 12
[urgency_normal]
    background = "#2e3440"
    foreground = "#eceff4"
    timeout = 0
DUNSTRC
dunst -config "$work/dunstrc" >/dev/null 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype request --height 28 --transparent false \
  --tint 0x2e3440 >/dev/null 2>&1 &
pids+=($!)

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
init_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$build/server/pk10-service" --host 127.0.0.1 --port "$port" --init-port "$init_port" \
  --db "$work/draws.sqlite" $([ "$mode" = trend ] && echo "--replay $top/data/pk10-draws-2018.csv" || echo --simulate) \
  --interval "$([ -z "$mode" ] && echo 8 || echo 60)" --quiet &
pids+=($!)
for _ in $(seq 50); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$init_port") 2>/dev/null; then break; fi
  sleep 0.1
done
url="http://127.0.0.1:$init_port/appinit.php"
if [ -z "$mode" ]; then
  (cd "$work" && QT_QPA_PLATFORM=xcb "$build/app/pk10-screenshot" "$url" "$out" 3000 web desktop)
else
  (cd "$work" && QT_QPA_PLATFORM=offscreen "$build/app/pk10-screenshot" "$url" "$out" 5000 blank "$mode")
fi
echo "saved $out"
QT_QPA_PLATFORM=offscreen "$build/tests/updater/updater_screenshot" "$updater_out"
echo "saved $updater_out"

if [ "$runs" -gt 0 ]; then
  for i in $(seq "$runs"); do
    for mode in bare blank web; do
      (cd "$work" && QT_QPA_PLATFORM=xcb "$build/app/pk10-screenshot" "$url" \
        "$work/$mode.png" 3000 "$mode" 2>"$work/$mode.$i.log") || true
      grep -o 'visible after [0-9]*' "$work/$mode.$i.log" | grep -o '[0-9]*$' >>"$work/$mode.ms"
    done
  done
  python3 - "$work" <<'PY'
import statistics, sys
work = sys.argv[1]
median = {m: statistics.median(int(x) for x in open(f"{work}/{m}.ms")) for m in ("bare", "blank", "web")}
for m in ("bare", "blank", "web"):
    print(f"{m:6} window visible after {median[m]:6.0f} ms (median)  {median[m] / median['bare']:.2f}x bare")
print(f"web / blank: {median['web'] / median['blank']:.2f}")
PY
  echo "memory of the last web run:"
  grep '^rss' "$work/web.$runs.log"
fi
