#!/usr/bin/env bash
# A download that a web page starts by itself, in the real program's window under Xvfb, against a mock site
# on 127.0.0.1 that the endpoints file names as Nexus Mods: the browsing view opens two pages in turn, whose
# scripts navigate to an archive each; neither is fetched by the program, and the
# download queue shows each as its own "等待确认" row. A real click (through the X server, as a person's
# comes) on the second row's 忽略 drops it and fetches nothing; a real click on the first row's 下载 fetches
# the archive from the mock and imports it as a mod into the selected game, with the archive's file and
# bytes. One window start. Run inside xvfb-run and dbus-run-session.
#   browse_held_smoke.sh <korvel> <folder for the screenshot>
set -euo pipefail
korvel=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
pid= site_pid=
trap 'kill -TERM $pid $site_pid 2>/dev/null || true; rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/smoke_lib.sh"
program_home "$work"

# The archives the page names: one small file each, whose bytes the imported mod must hold.
python3 - "$work" <<'PY'
import sys, zipfile
for name, text in (("held-mod", "the held archive's own words\n"), ("ignored", "never fetched by the program\n")):
    with zipfile.ZipFile(f"{sys.argv[1]}/{name}.zip", "w") as archive:
        archive.writestr(f"{name}.txt", text)
PY

# The mock site: /hostile starts the two downloads, /files/ serves the archives, every other address one plain
# page. Each request of an archive is logged with its user agent (the view's says AppleWebKit).
node -e "
const fs = require('fs');
const [folder] = process.argv.slice(1);
require('http').createServer((q, r) => {
  const path = q.url.split('?')[0];
  if (path.startsWith('/files/')) {
    fs.appendFileSync(folder + '/requests.txt', path + ' ' + (q.headers['user-agent'] || '') + '\n');
    const file = folder + '/' + path.slice('/files/'.length);
    if (!/^\/files\/[a-z-]+\.zip$/.test(path) || !fs.existsSync(file)) { r.statusCode = 404; r.end(); return; }
    const bytes = fs.readFileSync(file);
    r.setHeader('Content-Type', 'application/zip');
    r.setHeader('Content-Length', bytes.length);
    r.end(q.method === 'HEAD' ? undefined : bytes);
    return;
  }
  r.setHeader('Content-Type', 'text/html');
  const hostile = /^\/hostile\/([a-z-]+)$/.exec(path);
  if (hostile) {
    r.end('<!doctype html><title>hostile</title><body style=\"background:#22cc44\"><script>location.href = \"/files/' + hostile[1] + '.zip\";</script>');
    return;
  }
  r.end('<!doctype html><html><body style=\"margin:0;background:#22cc44;height:100vh\"></body></html>');
}).listen(0, '127.0.0.1', function () { console.log(this.address().port) })
" "$work" > "$work/site-port" &
site_pid=$!
has_port() { [[ -s "$work/site-port" ]]; }
wait_for 100 has_port || { echo "the mock site did not start"; exit 1; }
site="http://127.0.0.1:$(cat "$work/site-port")"
set_endpoints "$work/endpoints.json" nexusWeb "$site"

page_script_helpers "$site" "$work" > "$KORVEL_TEST_PAGE_SCRIPT"
cat >> "$KORVEL_TEST_PAGE_SCRIPT" <<'JS'
(async () => {
  const gameId = await browseFirstGame();
  if (!gameId) return;
  // Two pages in turn, each of whose script navigates to an archive; the second once the first is held.
  await bridge.invoke('navigate_browse_webview', { url: siteAddress + '/hostile/held-mod' });
  await say('navigated');
  await signal('second');
  await bridge.invoke('navigate_browse_webview', { url: siteAddress + '/hostile/ignored' });
  await signal('queue-open');
  [...document.querySelectorAll('button')].find((button) => button.textContent.includes('下载队列')).click();
  const row = (name) => [...document.querySelectorAll('[data-panel=download-queue] .download-queue-row--held')]
    .find((item) => item.textContent.includes(name));
  const centre = (button) => {
    const rect = button.getBoundingClientRect();
    return [rect.left + rect.width / 2, rect.top + rect.height / 2].map(Math.round).join('/');
  };
  const button = (item, text) => [...item.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  await until(() => row('held-mod.zip') && row('ignored.zip'));
  const held = [...document.querySelectorAll('[data-panel=download-queue] .download-queue-row--held')];
  if (held.length !== 2 || !held.every((item) => item.textContent.includes('等待确认'))) {
    await say('rows/wrong/' + held.map((item) => item.textContent).join('|'));
    return;
  }
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  await say('ignore/' + centre(button(row('ignored.zip'), '忽略')));
  await until(() => !row('ignored.zip'));
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  await say('confirm/' + centre(button(row('held-mod.zip'), '下载')));
  // The row ends as done, and the game lists the new mod.
  await until(() => [...document.querySelectorAll('[data-panel=download-queue] .download-queue-row--done')]
    .some((item) => item.textContent.includes('held-mod')));
  const mods = await until(async () => {
    const list = await bridge.invoke('get_game_mods', { gameId });
    return list.length > 0 ? list : null;
  });
  await say('imported/' + mods.map((mod) => mod.fileName).join('|'));
})();
JS
log="$work/korvel.txt"
main_window='"Korvel": ("korvel" "Korvel")  1440x880'

start_shown "$korvel" "$work"
failed() {
    echo "$1"
    import -window root "$out/browse-held-failed.png" || true
    grep -i "browse\|download\|smoke://\|warn\|error" "$log" | tail -30
    [[ -e "$work/requests.txt" ]] && cat "$work/requests.txt"
    exit 1
}
# Whether the view (whose pages are all of the site's colour) has left a place of the window: only then does a
# click there reach korvel's page, not the site's.
view_gone() { ! view_at "$@"; }
requested() { grep -q "^/files/$1 .*AppleWebKit" "$work/requests.txt" 2>/dev/null; }
# The program's own requests of an archive: every one that does not come from the web view.
fetched() { grep "^/files/$1 " "$work/requests.txt" 2>/dev/null | grep -vc AppleWebKit || true; }

wait_for 600 logged "page_event: name=smoke://navigated" || failed "the browsing view did not open the page"
wait_for 300 logged "download held for the user: started by the page without a click, $site/files/held-mod.zip" ||
    failed "the first page's download was not held"
printf '\211PNG\r\n\032\n' > "$work/second.png"
wait_for 300 logged "download held for the user: started by the page without a click, $site/files/ignored.zip" ||
    failed "the second page's download was not held"
requested held-mod.zip && requested ignored.zip || failed "the view did not ask the site for the archives"
[[ $(fetched held-mod.zip) -eq 0 && $(fetched ignored.zip) -eq 0 ]] || failed "the program fetched a download the page started by itself"
printf '\211PNG\r\n\032\n' > "$work/queue-open.png"
wait_for 300 logged "page_event: name=smoke://ignore/" || failed "the queue showed no two held rows"
logged "smoke://rows/wrong" && failed "the held rows are wrong"
IFS=/ read -r x y <<< "$(point ignore)"
wait_for 100 view_gone "$x" "$y" || failed "the view stayed over the open queue panel"
click_at "$x" "$y"
wait_for 300 logged "page_event: name=smoke://confirm/" || failed "a click on 忽略 did not drop the held row"
import -window root "$out/browse-held.png"
IFS=/ read -r x y <<< "$(point confirm)"
wait_for 100 view_gone "$x" "$y" || failed "the view stayed over the open queue panel"
click_at "$x" "$y"
wait_for 600 logged "page_event: name=smoke://imported/" || failed "a click on 下载 did not import the held download"
[[ $(fetched held-mod.zip) -ge 1 ]] || failed "the mod was imported without the program fetching its archive"
[[ $(fetched ignored.zip) -eq 0 ]] || failed "the ignored download was fetched"
mod=$(find "$KORVEL_STORAGE_DIR" -name held-mod.txt -type f | head -1)
[[ -n "$mod" ]] || { find "$KORVEL_STORAGE_DIR" -type f; failed "the imported mod has no held-mod.txt"; }
[[ "$(cat "$mod")" == "the held archive's own words" ]] || failed "the imported mod's file has other bytes"
[[ -z "$(find "$KORVEL_STORAGE_DIR" -name ignored.txt)" ]] || failed "the ignored archive became a mod"
echo "imported: $(grep -o 'smoke://imported/.*' "$log" | head -1) at $mod"

kill -TERM "$pid"
code=0
wait "$pid" || code=$?
[[ $code -eq 0 ]] || { echo "korvel ended with $code after SIGTERM"; exit 1; }
echo "browse held smoke: ok"
