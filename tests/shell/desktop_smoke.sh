#!/usr/bin/env bash
# The real program in a real window under Xvfb: the packed page loads, the
# bridge answers a command, a local file answers byte ranges, the page's policy
# refuses an inline script, a navigation of the page to a web address opens the
# system's browser while the page stays, the page's ready signal shows the main window and
# closes the splash, a second start shows the window again, hands its nxm link
# (and nothing else) to the page and ends, nxm links are registered, SIGTERM
# ends the first with code 0. The floating buttons of the home screen sit in
# their dock by the bottom-right corner, though the page first rendered while the
# window was still hidden; a screenshot of that screen is kept. Run inside
# xvfb-run and dbus-run-session, with a tray host on the session bus (so that hiding the window is hiding it).
#   desktop_smoke.sh <korvel> <folder for the screenshot> <fake_status_notifier>
set -euo pipefail
korvel=$1
out=$2
notifier=$3
mkdir -p "$out"
work=$(mktemp -d)
pid= away_pid= watcher_pid=
trap 'kill -TERM $pid $away_pid $watcher_pid 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
export KORVEL_STORAGE_DIR="$work/storage" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export KORVEL_TEST_PAGE_SCRIPT="$work/probe.js"
# A video by its bytes (the local-file address judges a file by them), long enough to be read in blocks.
{ printf '\000\000\000\030ftypisom\000\000\002\000isomiso2'; seq 1 40000; } > "$work/clip.mp4"
source "$(dirname "${BASH_SOURCE[0]}")/../support/smoke_lib.sh"
use_closed_endpoints "$work/endpoints.json"

# The system's opener is xdg-open on the PATH; this one notes what it was given.
mkdir "$work/bin"
cat > "$work/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$1" >> "$work/opened.txt"
SH
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"
# A web server on 127.0.0.1 for the page to navigate to.
node -e "require('http').createServer((q, r) => r.end('away')).listen(0, '127.0.0.1', function () { console.log(this.address().port) })" > "$work/away-port" &
away_pid=$!
has_port() { [[ -s "$work/away-port" ]]; }
wait_for 100 has_port || { echo "the web server for the navigation did not start"; exit 1; }
away="http://127.0.0.1:$(cat "$work/away-port")/away"
"$notifier" serve "$work/tray.txt" &
watcher_pid=$!
watcher_ready() { grep -q 'watcher ready' "$work/tray.txt" 2>/dev/null; }
wait_for 100 watcher_ready || { echo "the tray host did not start"; exit 1; }

cat > "$KORVEL_TEST_PAGE_SCRIPT" <<JS
const hideSignal = '$work/hide-now.png';
const homeSignal = '$work/back-home.png';
const orbsSignal = '$work/orbs-now.png';
const videoFile = '$work/clip.mp4';
const awayAddress = '$away';
const nxmLink = 'nxm://skyrimspecialedition/mods/12/files/34?key=k&expires=99';
JS
cat >> "$KORVEL_TEST_PAGE_SCRIPT" <<'JS'
(async () => {
  const bridge = window.__KORVEL__;
  await bridge.listen('desktop://nxm-link', (event) =>
    bridge.emit('smoke://nxm-link/' + (event.payload.url === nxmLink ? 'ok' : 'wrong')));
  // The page script may have replaced the boot screen by now, so the served page itself is read.
  const served = await (await fetch('/index.html')).text();
  if (document.title !== 'Korvel' || !served.includes('正在启动桌面运行环境...')) return;
  const summary = await bridge.invoke('get_app_summary');
  await bridge.emit('smoke://summary/' + [summary.appName, summary.appVersion, summary.os].join('-'));
  // A video is read in byte ranges through the local-file address; each part
  // must be exactly the bytes asked for, past the reader's block size too.
  try {
    const address = bridge.convertFileSrc(videoFile);
    const whole = await fetch(address);
    const text = await whole.text();
    const size = text.length;
    const faults = [];
    if (whole.status !== 200 || whole.headers.get('Accept-Ranges') !== 'bytes') faults.push('whole ' + whole.status);
    for (const [range, status, from, to] of [
      ['bytes=2-5', 206, 2, 5],
      ['bytes=65530-140000', 206, 65530, 140000],
      ['bytes=200000-', 206, 200000, size - 1],
      ['bytes=-7', 206, size - 7, size - 1],
      ['bytes=' + size + '-', 416],
      ['bytes=0-1,4-5', 200, 0, size - 1],
    ]) {
      const part = await fetch(address, { headers: { Range: range } });
      const body = await part.text();
      const expected = status === 206 ? 'bytes ' + from + '-' + to + '/' + size : status === 416 ? 'bytes */' + size : null;
      if (part.status !== status || part.headers.get('Content-Range') !== expected
          || (status !== 416 && body !== text.substring(from, to + 1)))
        faults.push(range + ' ' + part.status + ' ' + part.headers.get('Content-Range') + ' ' + body.length);
    }
    await bridge.emit('smoke://range/' + (faults.length ? faults.join(';') : 'ok'));
  } catch (error) {
    await bridge.emit('smoke://range/failed ' + error);
  }
  // Scripts come from the program only: one placed inline does not run.
  const inline = document.createElement('script');
  inline.textContent = 'window.__inlineRan = true;';
  document.head.append(inline);
  await bridge.emit('smoke://csp/' + (window.__inlineRan ? 'inline-ran' : 'blocked'));
  // The test says when it has seen the outside open; this page is still the one that answers.
  location.href = awayAddress;
  await new Promise((resolve) => {
    const poll = setInterval(async () => {
      const answer = await fetch(bridge.convertFileSrc(homeSignal)).catch(() => null);
      if (answer && answer.ok) {
        clearInterval(poll);
        resolve();
      }
    }, 200);
  });
  await bridge.emit('smoke://home/' + location.href);
  await bridge.emit('desktop://frontend-ready');
  // Once the test has seen the window, the places of the floating buttons are read as drawn.
  await new Promise((resolve) => {
    const poll = setInterval(async () => {
      const answer = await fetch(bridge.convertFileSrc(orbsSignal)).catch(() => null);
      if (answer && answer.ok) {
        clearInterval(poll);
        resolve();
      }
    }, 200);
  });
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const places = [...document.querySelectorAll('[data-orb]')].map((orb) => {
    const box = orb.getBoundingClientRect();
    return Math.round(box.left) + 'x' + Math.round(box.top);
  });
  await bridge.emit('smoke://orbs/' + innerWidth + 'x' + innerHeight + '/' + places.join('/'));
  // The test says when it has seen the window, through a local file the page polls for.
  const poll = setInterval(async () => {
    const answer = await fetch(bridge.convertFileSrc(hideSignal)).catch(() => null);
    if (answer && answer.ok) {
      clearInterval(poll);
      bridge.invoke('hide_main_window');
    }
  }, 200);
})();
JS
log="$work/first.txt"
main_window='"Korvel": ("korvel" "Korvel")  1440x880'
hidden() { ! viewable; }
# The page's dark colours in the window, not the toolkit's light grey (#F6F5F4): the page painted.
painted() {
    local pixel
    pixel=$(import -window root -crop 1x1+720+440 -depth 8 txt:- 2>/dev/null | tail -1 | grep -o '#[0-9A-F]\{6\}')
    [[ -n "$pixel" && "$pixel" != "#F6F5F4" && "$pixel" != "#FFFFFF" ]]
}
splash_gone() { ! xwininfo -root -tree | grep -q 'korvel-splash'; }

"$korvel" >"$work/first.txt" 2>&1 &
pid=$!

wait_for 300 logged "page_event: name=smoke://summary/Korvel-2.7.0-linux" || { echo "no answer of get_app_summary through the bridge"; cat "$work/first.txt"; exit 1; }
wait_for 300 logged "page_event: name=smoke://range/" || { echo "no byte ranges from the local-file address"; cat "$log"; exit 1; }
logged "page_event: name=smoke://range/ok" || { echo "local-file byte ranges are wrong:"; grep "smoke://range/" "$log"; exit 1; }
wait_for 300 logged "page_event: name=smoke://csp/" || { echo "no answer of the policy probe"; cat "$log"; exit 1; }
logged "page_event: name=smoke://csp/blocked" || { echo "an inline script ran in the page"; exit 1; }
opened() { grep -qxF -- "$away" "$work/opened.txt" 2>/dev/null; }
wait_for 300 opened || { echo "the navigation to $away was not opened outside"; cat "$work/opened.txt" "$log" 2>/dev/null; exit 1; }
# A picture by its bytes, which the local-file address then serves.
printf '\211PNG\r\n\032\n' > "$work/back-home.png"
wait_for 300 logged "page_event: name=smoke://home/korvel://app/" || { echo "the page left the program's address"; grep "navigation\|smoke://" "$log"; exit 1; }
wait_for 300 logged "frontend_ready: hidden_start=false" || { echo "no ready signal"; exit 1; }
wait_for 300 viewable || { echo "main window not mapped"; xwininfo -root -tree; exit 1; }
# Read whole: a reader that stops early would break the pipe under pipefail.
icon=$(xprop -id "$(main_window_id)" _NET_WM_ICON)
[[ $icon == "_NET_WM_ICON(CARDINAL) = "*"Icon ("* ]] || { echo "the main window has no icon: $icon"; exit 1; }
wait_for 300 splash_gone || { echo "splash still open"; exit 1; }
wait_for 300 painted || { echo "the page did not paint"; exit 1; }
import -window root "$out/desktop-smoke.png"
# The page's own ready signal (once per load) must be in before the hide, or it would show the window again.
readies() { [[ $(grep -c "page_event: name=desktop://frontend-ready" "$log") -ge 2 ]]; }
wait_for 900 readies || { echo "the page did not send its own ready signal"; exit 1; }

# Every floating button of the home screen in its dock column: 76 px from the right edge, within the 268 px
# above the bottom margin (not at the top left, where a start in the hidden window would put it).
printf '\211PNG\r\n\032\n' > "$work/orbs-now.png"
orbs_read() { grep -q "page_event: name=smoke://orbs/" "$log"; }
wait_for 300 orbs_read || { echo "the page did not report its floating buttons"; exit 1; }
orbs=$(grep -o 'smoke://orbs/[0-9x/]*' "$log" | head -1)
IFS=/ read -ra places <<< "${orbs#smoke://orbs/}"
echo "floating buttons: ${places[*]}"
[[ ${#places[@]} -ge 3 ]] || { echo "expected the two floating buttons of the home screen: $orbs"; exit 1; }
view_width=${places[0]%x*} view_height=${places[0]#*x}
for place in "${places[@]:1}"; do
    x=${place%x*} y=${place#*x}
    (( x == view_width - 76 && y >= view_height - 16 - 268 && y <= view_height - 16 - 58 )) ||
        { echo "a floating button is out of its dock: $place in ${places[0]}"; exit 1; }
done
import -window root "$out/desktop-home.png"
printf '\211PNG\r\n\032\n' > "$work/hide-now.png"

wait_for 600 hidden || { echo "hide_main_window did not hide the window"; grep -i "hide\|local-file\|smoke://" "$log" | tail -20; exit 1; }
timeout 120 "$korvel" --not-a-link 'nxm://skyrimspecialedition/mods/12/files/34?key=k&expires=99' "$work/clip.mp4" \
    >"$work/second.txt" 2>&1 || { echo "second start failed"; cat "$work/second.txt"; exit 1; }
grep -q "already running" "$work/second.txt"
wait_for 300 viewable || { echo "second start did not show the window"; exit 1; }
logged "single_instance: second start"
wait_for 300 logged "page_event: name=smoke://nxm-link/" || { echo "the second start's nxm link did not reach the page"; exit 1; }
[[ $(grep -c "page_event: name=smoke://nxm-link/" "$log") -eq 1 ]] && logged "page_event: name=smoke://nxm-link/ok" ||
    { echo "the page got other links than the one nxm link:"; grep "smoke://nxm-link" "$log"; exit 1; }
wait_for 300 logged "nxm_handler: korvel opens nxm links" || { echo "nxm links were not registered"; grep "nxm_handler" "$log"; exit 1; }
grep -qF 'MimeType=x-scheme-handler/nxm;' "$work/data/applications/korvel-nxm.desktop"

kill -TERM "$pid"
code=0
wait "$pid" || code=$?
[[ $code -eq 0 ]] || { echo "first instance ended with $code after SIGTERM"; exit 1; }
echo "desktop smoke: ok"
