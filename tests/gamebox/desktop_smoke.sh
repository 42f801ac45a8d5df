#!/usr/bin/env bash
# zubgame in a real window under Xvfb: the packed page loads in the frameless
# window `main`, the bridge answers one of the page's commands, the window is
# mapped, and SIGTERM ends the program with code 0. Run inside xvfb-run and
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
})();
JS
log="$work/zubgame.txt"

# Polls a condition for at most $1 tenths of a second.
wait_for() {
    local tries=$1
    shift
    for ((i = 0; i < tries; i++)); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}
logged() { grep -qF -- "$1" "$log" 2>/dev/null; }
main_window_id() { xwininfo -root -tree | awk '/\("zubgame" "Zubgame"\)  1280x800/ { print $1; exit }'; }
viewable() { local id; id=$(main_window_id); [[ -n "$id" ]] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'; }

"$zubgame" >"$log" 2>&1 &
pid=$!

wait_for 300 logged "page_loaded: window=main" || { echo "the page did not load"; cat "$log"; exit 1; }
wait_for 300 logged "page_event: name=smoke://list_wallpapers/answered" || { echo "no answer of list_wallpapers through the bridge"; cat "$log"; exit 1; }
wait_for 50 viewable || { echo "main window not mapped"; xwininfo -root -tree; exit 1; }
if logged "serving"; then echo "fell back to serving"; exit 1; fi

kill -TERM "$pid"
code=0
wait "$pid" || code=$?
[[ $code -eq 0 ]] || { echo "zubgame ended with $code after SIGTERM"; cat "$log"; exit 1; }
echo "gamebox desktop smoke: ok"
