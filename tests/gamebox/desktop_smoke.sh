#!/usr/bin/env bash
# zubgame in a real window under Xvfb: the packed page loads in the frameless
# window `main`, the bridge answers one of the page's commands and refuses the
# same call made from a frame inside the page (the page's policy keeps a
# sandboxed frame's script from running at all), the window is mapped at its size
# in the middle of the screen with its minimum size and its icon, a second
# start opens a window of its own whose page's close button ends that program
# with code 0, and SIGTERM ends the first with code 0. Run inside xvfb-run and
# dbus-run-session.
#   desktop_smoke.sh <zubgame>
set -euo pipefail
zubgame=$1
work=$(mktemp -d)
trap 'kill -TERM "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
mkdir -p "$work/home"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export KORVEL_TEST_PAGE_SCRIPT="$work/probe.js"
cat > "$KORVEL_TEST_PAGE_SCRIPT" <<'JS'
(async () => {
  const bridge = window.__KORVEL__;
  if (document.title !== '游戏盒子 - Lumora') return;
  try {
    const wallpapers = await bridge.invoke('list_wallpapers');
    await bridge.emit('smoke://list_wallpapers/' + (wallpapers === undefined || wallpapers === null ? 'empty' : 'answered'));
  } catch (error) {
    await bridge.emit('smoke://list_wallpapers/failed');
  }
  // The page's script is a tree of ES modules from the asset table; its entry runs only once every module
  // loaded and ran, and then puts the page's state on the window.
  for (let i = 0; i < 400 && !window.state; i++) await new Promise((done) => setTimeout(done, 50));
  await bridge.emit('smoke://page-modules/' + (window.state && window.state.cat === 'all' ? 'ran' : 'missing'));
  // Frames inside the page call the back end straight at the page's address: one of our own
  // origin and a sandboxed one. The page's policy runs no inline script, in its frames neither,
  // so the sandboxed frame's own call never starts and the same-origin frame's call is made
  // through its own window. Only the top frame may be answered.
  window.addEventListener('message', (event) => {
    if (event.data && event.data.frame) bridge.emit('smoke://frame/' + event.data.frame + '/' + event.data.outcome);
  });
  const call = (name) => `<script>
    fetch('korvel://app/ipc/list_wallpapers', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
      .then((r) => parent.postMessage({ frame: '${name}', outcome: String(r.status) }, '*'))
      .catch(() => parent.postMessage({ frame: '${name}', outcome: 'blocked' }, '*'));
  <\/script>`;
  const sandboxed = document.createElement('iframe');
  sandboxed.setAttribute('sandbox', 'allow-scripts');
  sandboxed.srcdoc = call('sandboxed');
  document.body.appendChild(sandboxed);
  const own = document.createElement('iframe');
  const loaded = new Promise((resolve) => own.addEventListener('load', resolve, { once: true }));
  own.srcdoc = '<p>frame</p>';
  document.body.appendChild(own);
  await loaded;
  own.contentWindow.fetch('korvel://app/ipc/list_wallpapers', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
    .then((r) => bridge.emit('smoke://frame/same-origin/' + r.status))
    .catch(() => bridge.emit('smoke://frame/same-origin/blocked'));
})();
JS
log="$work/zubgame.txt"

source "$(dirname "${BASH_SOURCE[0]}")/../support/smoke_lib.sh"
main_window='("zubgame" "Zubgame")  1280x800'

"$zubgame" >"$log" 2>&1 &
pid=$!

wait_for 300 logged "page_loaded: window=main" || { echo "the page did not load"; cat "$log"; exit 1; }
wait_for 300 logged "page_event: name=smoke://list_wallpapers/answered" || { echo "no answer of list_wallpapers through the bridge"; cat "$log"; exit 1; }
wait_for 300 logged "page_event: name=smoke://page-modules/ran" || { echo "the page's modules did not run"; cat "$log"; exit 1; }
# A frame's call is refused by the host (403) or never leaves the web view; it is never answered.
wait_for 300 grep -qE "page_event: name=smoke://frame/same-origin/" "$log" || { echo "the same-origin frame did not report"; cat "$log"; exit 1; }
for frame in same-origin sandboxed; do
    if grep -qE "page_event: name=smoke://frame/$frame/(200|400)" "$log"; then echo "the $frame frame reached a command"; cat "$log"; exit 1; fi
done
logged "refused path=/ipc/list_wallpapers: the request does not come from the top frame of the page" ||
    { echo "the host did not refuse the frame's call"; cat "$log"; exit 1; }
wait_for 300 viewable || { echo "main window not mapped"; xwininfo -root -tree; exit 1; }
# 1280 × 800, centred on the 1920 × 1080 screen, and no smaller than 960 × 640.
id=$(main_window_id)
xprop -id "$id" WM_NORMAL_HINTS | grep -q "program specified minimum size: 960 by 640" ||
    { echo "no minimum size of 960 × 640"; xprop -id "$id" WM_NORMAL_HINTS; exit 1; }
xwininfo -id "$id" | grep -qE "Absolute upper-left X: +320$" && xwininfo -id "$id" | grep -qE "Absolute upper-left Y: +140$" ||
    { echo "the window is not centred"; xwininfo -id "$id"; exit 1; }
xprop -id "$id" _NET_WM_ICON | grep -q "Icon (32 x 32)" || { echo "no 32 × 32 window icon"; xprop -id "$id" _NET_WM_ICON | head -3; exit 1; }
if logged "serving"; then echo "fell back to serving"; exit 1; fi

# No single-instance guard: a second start opens its own window on the same library,
# and the page's close button ends that program while the first runs on.
cat > "$work/close.js" <<'JS'
(async () => {
  const bridge = window.__KORVEL__;
  if (document.title !== '游戏盒子 - Lumora') return;
  await bridge.invoke('list_wallpapers');
  bridge.window.close();
})();
JS
second=0
KORVEL_TEST_PAGE_SCRIPT="$work/close.js" timeout 120 "$zubgame" >"$work/second.txt" 2>&1 || second=$?
[[ $second -eq 0 ]] || { echo "the second zubgame ended with $second after its window closed"; cat "$work/second.txt"; exit 1; }
grep -qF "window_closed: window=main" "$work/second.txt" || { echo "the second window was not closed by its page"; cat "$work/second.txt"; exit 1; }
kill -0 "$pid" 2>/dev/null || { echo "the first zubgame ended with the second"; cat "$log"; exit 1; }

# The mod manager stands beside the program where the page's ball looks for it.
[[ -x "$(dirname "$zubgame")/mod_manager/korvel" && "$(readlink -f "$(dirname "$zubgame")/mod_manager/korvel")" == "$(readlink -f "$(dirname "$zubgame")/korvel")" ]] ||
    { echo "no mod_manager/korvel beside zubgame"; ls -l "$(dirname "$zubgame")"; exit 1; }

kill -TERM "$pid"
code=0
wait "$pid" || code=$?
[[ $code -eq 0 ]] || { echo "zubgame ended with $code after SIGTERM"; cat "$log"; exit 1; }
echo "gamebox desktop smoke: ok"
