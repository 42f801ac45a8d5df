#!/usr/bin/env bash
# Closing the real window under Xvfb, first on a desktop without a tray (no status-notifier host on the
# session bus): the window is minimised and stays on the screen. Then a tray host comes on the bus while
# the program runs: the tray item registers with it, closing hides the window, and the tray menu's
# "显示主窗口" brings it back. Run inside xvfb-run and dbus-run-session.
#   tray_smoke.sh <korvel> <fake_status_notifier>
set -euo pipefail
korvel=$1
notifier=$2
work=$(mktemp -d)
pid= watcher_pid=
trap 'kill -TERM $pid $watcher_pid 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
export KORVEL_STORAGE_DIR="$work/storage" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export KORVEL_TEST_PAGE_SCRIPT="$work/probe.js"
source "$(dirname "${BASH_SOURCE[0]}")/../support/smoke_lib.sh"
use_closed_endpoints "$work/endpoints.json"

# The page's close button under "关闭时最小化到托盘" asks for hide_main_window; the test says when, once per
# signal file (a picture by its bytes, which the local-file address serves).
printf "const signals = ['%s', '%s'];\n" "$work/close-1.png" "$work/close-2.png" > "$KORVEL_TEST_PAGE_SCRIPT"
cat >> "$KORVEL_TEST_PAGE_SCRIPT" <<'JS'
(async () => {
  const bridge = window.__KORVEL__;
  for (const signal of signals) {
    await new Promise((resolve) => {
      const poll = setInterval(async () => {
        const answer = await fetch(bridge.convertFileSrc(signal)).catch(() => null);
        if (answer && answer.ok) {
          clearInterval(poll);
          resolve();
        }
      }, 200);
    });
    await bridge.invoke('hide_main_window').then(() => bridge.emit('smoke://closed/ok'), (error) => bridge.emit('smoke://closed/' + error));
  }
})();
JS
log="$work/korvel.txt"
main_window='"Korvel": ("korvel" "Korvel")  1440x880'
hidden() { ! viewable; }
closes() { [[ $(grep -c "page_event: name=smoke://closed/" "$log") -ge $1 ]]; }
signal() { printf '\211PNG\r\n\032\n' > "$work/close-$1.png"; }

"$korvel" >"$log" 2>&1 &
pid=$!
wait_for 600 logged "frontend_ready: hidden_start=false" || { echo "no ready signal"; cat "$log"; exit 1; }
wait_for 300 viewable || { echo "main window not mapped"; exit 1; }
logged "tray: no status-notifier host on the session bus" || { echo "the tray was taken as visible without a host"; exit 1; }

# No tray: the close minimises and the window stays.
signal 1
wait_for 300 closes 1 || { echo "the page's close did not answer"; cat "$log"; exit 1; }
logged "page_event: name=smoke://closed/ok" || { echo "the close failed"; grep "smoke://closed" "$log"; exit 1; }
viewable || { echo "the window vanished without a tray"; exit 1; }
logged "no tray icon is visible: minimising the window instead of hiding it" || { echo "the close did not minimise"; cat "$log"; exit 1; }

# A tray host comes: the program sees it and its item registers.
"$notifier" serve "$work/tray.txt" &
watcher_pid=$!
registered() { grep -q '^item ' "$work/tray.txt" 2>/dev/null; }
wait_for 300 registered || { echo "the tray item did not register with the host"; cat "$work/tray.txt" "$log" 2>/dev/null; exit 1; }
wait_for 300 logged "tray: a status-notifier host shows the tray icon" || { echo "the host was not seen"; cat "$log"; exit 1; }

signal 2
wait_for 300 closes 2 || { echo "the second close did not answer"; exit 1; }
wait_for 300 hidden || { echo "with a tray the close did not hide the window"; exit 1; }
read -r _ service path < <(grep '^item ' "$work/tray.txt" | head -1)
"$notifier" click "$service" "$path" "显示主窗口" || { echo "the tray menu could not be clicked"; exit 1; }
wait_for 300 viewable || { echo "the tray menu did not bring the window back"; cat "$log"; exit 1; }

kill -TERM "$pid"
code=0
wait "$pid" || code=$?
[[ $code -eq 0 ]] || { echo "korvel ended with $code after SIGTERM"; exit 1; }
echo "tray smoke: ok"
