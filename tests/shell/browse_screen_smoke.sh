#!/usr/bin/env bash
# The browse screen of the real program in a real window under Xvfb, against a
# mock site on 127.0.0.1 that the endpoints file names as Nexus Mods: the page
# reads its addresses at /endpoints.json of the desktop host (a page address
# still answers the page); the browsing view is drawn exactly over the screen's
# browsing area, less the strip that the floating buttons' column takes (read
# from the screen, a screenshot kept); opening the download queue's panel hides
# it, closing the panel shows it again; a real click on the "AI" button opens
# the assistant's panel and the view steps back until it closes; a real click
# on "问" opens the community screen. One window start for all of it. Run inside xvfb-run and
# dbus-run-session.
#   browse_screen_smoke.sh <korvel> <folder for the screenshot>
set -euo pipefail
korvel=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
pid= site_pid=
trap 'kill -TERM $pid $site_pid 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
export KORVEL_STORAGE_DIR="$work/storage" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export KORVEL_TEST_PAGE_SCRIPT="$work/probe.js"
source "$(dirname "${BASH_SOURCE[0]}")/../support/smoke_lib.sh"
use_closed_endpoints "$work/endpoints.json"

# The mock site: every address answers one page of a single colour, which the screen is searched for.
node -e "require('http').createServer((q, r) => { r.setHeader('Content-Type', 'text/html'); r.end('<!doctype html><html><body style=\"margin:0;background:#22cc44;height:100vh\"></body></html>') }).listen(0, '127.0.0.1', function () { console.log(this.address().port) })" > "$work/site-port" &
site_pid=$!
has_port() { [[ -s "$work/site-port" ]]; }
wait_for 100 has_port || { echo "the mock site did not start"; exit 1; }
site="http://127.0.0.1:$(cat "$work/site-port")"
set_endpoints "$work/endpoints.json" nexusWeb "$site" resourceHub "https://library.korvel.test/"

page_script_helpers "$site" "$work" > "$KORVEL_TEST_PAGE_SCRIPT"
cat >> "$KORVEL_TEST_PAGE_SCRIPT" <<'JS'
(async () => {
  // One game, so that the Nexus site has a game's page to show; the page is loaded again to list it.
  const state = await bridge.invoke('get_mod_manager_state');
  if (state.games.length === 0) {
    await bridge.invoke('add_user_game', { input: { name: 'The Witcher 3', modStorageKey: 'witcher3' } });
    location.reload();
    return;
  }
  const record = await (await fetch('/endpoints.json')).json();
  const page = await (await fetch('/browse-mods')).text();
  const faults = [];
  if (record.nexusWeb !== siteAddress) faults.push('nexusWeb ' + record.nexusWeb);
  if (record.resourceHub !== 'https://library.korvel.test') faults.push('resourceHub ' + record.resourceHub);
  if (record.thunderstore !== 'https://127.0.0.1:1') faults.push('thunderstore ' + record.thunderstore);
  if ('nexusApi' in record || 'browseProxy' in record) faults.push('more than the page\'s share');
  if (!page.includes('<div id="root">')) faults.push('a page address did not answer the page');
  await say('endpoints/' + (faults.length ? faults.join(';') : 'ok'));

  // The window shows at its own size once the page is ready; the test says when it has seen it.
  await signal('shown');
  const nav = await until(() => document.querySelector('.nav-item--browse-mods'));
  nav.click();
  // The view is built once the area has its place, and its page is loaded once the loading overlay has gone.
  await until(() => document.querySelector('[data-testid=browse-area]') && !document.querySelector('.browse-screen__placeholder'));
  await until(() => !document.querySelector('[data-testid=browse-loading]'));
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const box = document.querySelector('[data-testid=browse-area]').getBoundingClientRect();
  // The view leaves the floating buttons 8 pixels of room: the docked column at the right edge cuts its right side.
  const [left, top, width, height] = [box.left, box.top, box.width, box.height].map(Math.round);
  let right = left + width;
  const orbs = [...document.querySelectorAll('[data-orb]')].map((orb) => [orb.dataset.orb, orb.getBoundingClientRect()]);
  for (const [, rect] of orbs) {
    if (rect.left - 8 < right && rect.right + 8 > left && rect.top - 8 < top + height && rect.bottom + 8 > top) right = Math.min(right, Math.floor(rect.left - 8));
  }
  const centre = (key) => {
    const rect = orbs.find(([name]) => name === key)[1];
    return [rect.left + rect.width / 2, rect.top + rect.height / 2].map(Math.round).join('/');
  };
  await say('area/' + [left, top, right - left, height].join('/'));
  await say('orbs/' + centre('korvel.aiFloatingPosition.v1') + '/' + centre('korvel.communityFloatingPosition'));

  await signal('queue-open');
  [...document.querySelectorAll('button')].find((button) => button.textContent.includes('下载队列')).click();
  await until(() => document.querySelector('[data-panel=download-queue]'));
  await say('queue/open');
  await signal('queue-close');
  document.querySelector('[data-panel=download-queue] button[title=收起]').click();
  await until(() => !document.querySelector('[data-panel=download-queue]'));
  await say('queue/closed');
  // The test clicks the AI button through the X server, as a user does.
  await until(() => document.querySelector('[data-testid=ai-panel]'));
  await say('ai/open');
  await signal('ai-close');
  document.querySelector('.floating-panel__close').click();
  await until(() => !document.querySelector('[data-testid=ai-panel]'));
  await say('ai/closed');
  // And then "问".
  await until(() => document.querySelector('[data-section=community]'));
  await say('community');
  await signal('leave');
  document.querySelector('.nav-item--home').click();
  await until(() => document.querySelector('[data-screen=home]'));
  await say('left');
})();
JS
log="$work/korvel.txt"
main_window='"Korvel": ("korvel" "Korvel")  1440x880'

"$korvel" >"$log" 2>&1 &
pid=$!

wait_for 600 logged "page_event: name=smoke://endpoints/" || { echo "the page did not read its addresses"; cat "$log"; exit 1; }
logged "page_event: name=smoke://endpoints/ok" || { echo "the page's addresses are wrong:"; grep "smoke://endpoints/" "$log"; exit 1; }
wait_for 600 viewable || { echo "main window not mapped"; xwininfo -root -tree; exit 1; }
printf '\211PNG\r\n\032\n' > "$work/shown.png"
wait_for 600 logged "page_event: name=smoke://area/" || { echo "the browsing view did not come"; grep -i "browse\|smoke://" "$log" | tail -20; exit 1; }
IFS=/ read -r x y width height <<< "$(grep -o 'smoke://area/[0-9/]*' "$log" | head -1 | sed 's|smoke://area/||')"
echo "browsing area: $x,$y ${width}x$height"
window=$(main_window_id)
left=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ { print $4 }')
top=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/ { print $4 }')

site_colour='22cc44'
# One picture of the area and a few pixels around it per look, read by a few lines of Python: whether the view's page fills the area's
# four corners with the page's own colours just outside them (bounds), or where the area's middle shows (middle).
look() {
    import -window root -crop "$((width + 6))x$((height + 6))+$((left + x - 3))+$((top + y - 3))" -depth 8 "$work/screen.ppm"
    python3 - "$work/screen.ppm" "$1" 3 3 "$width" "$height" "$site_colour" <<'PY'
import sys
path, what, x, y, w, h, colour = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:7]), sys.argv[7]
data = open(path, "rb").read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    if data[at:at + 1] == b"#":
        at = data.index(b"\n", at)
        continue
    end = at
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[at:end])
    at = end
pixels, width = data[at + 1:], int(fields[1])
def site(px, py):
    i = (py * width + px) * 3
    return pixels[i:i + 3].hex() == colour
if what == "middle":
    sys.exit(0 if site(x + w // 2, y + h // 2) else 1)
inside = [(x + 1, y + 1), (x + w - 2, y + 1), (x + 1, y + h - 2), (x + w - 2, y + h - 2)]
outside = [(x - 2, y + h // 2), (x + w + 1, y + h // 2), (x + w // 2, y - 2), (x + w // 2, y + h + 1)]
sys.exit(0 if all(site(*p) for p in inside) and not any(site(*p) for p in outside) else 1)
PY
}
at_bounds() { look bounds; }
# A click at a place of the window, through the X server's input as a person's comes.
click_at() { xtest_click "$((left + $1))" "$((top + $2))"; }
view_shown() { look middle; }
view_hidden() { ! look middle; }

wait_for 100 at_bounds || {
    import -window root "$out/browse-screen-failed.png"
    echo "the browsing view is not drawn at the area's bounds $x,$y ${width}x$height (window at $left,$top)"
    exit 1
}
import -window root "$out/browse-screen.png"

printf '\211PNG\r\n\032\n' > "$work/queue-open.png"
wait_for 300 logged "page_event: name=smoke://queue/open" || { echo "the queue panel did not open"; exit 1; }
wait_for 100 view_hidden || { echo "the view stayed over the open queue panel"; import -window root "$out/browse-screen-failed.png"; exit 1; }
printf '\211PNG\r\n\032\n' > "$work/queue-close.png"
wait_for 300 logged "page_event: name=smoke://queue/closed" || { echo "the queue panel did not close"; exit 1; }
wait_for 100 at_bounds || { echo "the view did not come back at its bounds when the panel closed"; exit 1; }
IFS=/ read -r ai_x ai_y ask_x ask_y <<< "$(grep -o 'smoke://orbs/[0-9/]*' "$log" | head -1 | sed 's|smoke://orbs/||')"
click_at "$ai_x" "$ai_y"
wait_for 300 logged "page_event: name=smoke://ai/open" || { echo "a click on the AI button over the browse screen did not open the assistant"; import -window root "$out/browse-screen-failed.png"; exit 1; }
wait_for 100 view_hidden || { echo "the view stayed over the assistant's panel"; import -window root "$out/browse-screen-failed.png"; exit 1; }
printf '\211PNG\r\n\032\n' > "$work/ai-close.png"
wait_for 300 logged "page_event: name=smoke://ai/closed" || { echo "the assistant's panel did not close"; exit 1; }
wait_for 100 at_bounds || { echo "the view did not come back at its bounds when the assistant's panel closed"; exit 1; }
click_at "$ask_x" "$ask_y"
wait_for 300 logged "page_event: name=smoke://community" || { echo "a click on 问 over the browse screen did not open the community screen"; import -window root "$out/browse-screen-failed.png"; exit 1; }
wait_for 100 view_hidden || { echo "the view stayed over the community screen"; exit 1; }
printf '\211PNG\r\n\032\n' > "$work/leave.png"
wait_for 300 logged "page_event: name=smoke://left" || { echo "the page did not leave the browse screen"; exit 1; }
wait_for 100 view_hidden || { echo "the view stayed over the home screen"; import -window root "$out/browse-screen-failed.png"; exit 1; }

kill -TERM "$pid"
code=0
wait "$pid" || code=$?
[[ $code -eq 0 ]] || { echo "korvel ended with $code after SIGTERM"; exit 1; }
echo "browse screen smoke: ok"
