#!/usr/bin/env bash
# Solodoc's hand-over, shown. With a display, starts the viewer there. Without one, runs two
# copies on a private Xvfb, answers their dialogs with xdotool, and writes a screenshot of
# the receiving viewer. Usage: viewer/demo.sh [build folder]
set -euo pipefail

build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
bin=$build/bin
step() { printf 'demo: %s\n' "$*"; }

if [[ -n "${DISPLAY:-}" ]]; then
  exec "$bin/Solodoc"
fi

for tool in Xvfb xdotool xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "demo: $tool is missing; install: apt-get install -y --no-install-recommends xvfb xdotool x11-utils" >&2
    exit 1
  fi
done

work=$(mktemp -d /tmp/solodoc-demo.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work/registry" "$work/runtime"
}
trap cleanup EXIT

mkdir -p "$work/registry" "$work/runtime"
chmod 700 "$work/runtime"
export QUORVANE_REGISTRY_DIR=$work/registry XDG_RUNTIME_DIR=$work/runtime
unset QT_QPA_PLATFORM

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
step "private X server on $DISPLAY"

"$bin/quorvane" register "$bin/QuorvaneCTL.ocx" >/dev/null
step "registered $bin/QuorvaneCTL.ocx in $QUORVANE_REGISTRY_DIR"

printf 'The first file.\n' >"$work/first.txt"
printf 'The second file,\nhanded over by a second copy.\n' >"$work/second file.txt"

# Waits for a window of a process whose name matches, and prints its id.
window_of() {
  local pid=$1 pattern=$2 id
  for _ in $(seq 150); do
    id=$(xdotool search --all --onlyvisible --pid "$pid" --name "$pattern" 2>/dev/null | head -n1 || true)
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "demo: no window \"$pattern\" of process $pid" >&2
  return 1
}

choose() {
  local pid=$1 path=$2 dialog
  dialog=$(window_of "$pid" '^Open$')
  xdotool windowfocus --sync "$dialog"
  xdotool type --delay 2 "$path"
  xdotool key Return
}

"$bin/Solodoc" &
first=$!
pids+=("$first")
step "first copy started (pid $first); choosing $work/first.txt in its dialog"
choose "$first" "$work/first.txt"
form=$(window_of "$first" '^Loaded: ')
step "first copy shows: $(xprop -id "$form" -notype _NET_WM_NAME | cut -d'"' -f2)"

"$bin/Solodoc" &
second=$!
pids+=("$second")
step "second copy started (pid $second); choosing \"$work/second file.txt\""
choose "$second" "$work/second file.txt"
for _ in $(seq 100); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$second" 2>/dev/null; then
  echo "demo: the second copy did not leave" >&2
  exit 1
fi
wait "$second" || true
step "second copy handed its path over and left without showing a window"

for _ in $(seq 100); do
  caption=$(xprop -id "$form" -notype _NET_WM_NAME | cut -d'"' -f2)
  [[ $caption == *"second file.txt"* ]] && break
  sleep 0.1
done
step "first copy now shows: $caption"

shot=$work/solodoc.png
"$bin/solodoc-window-shot" "$form" "$shot"
step "screenshot of the receiving viewer: $shot"
