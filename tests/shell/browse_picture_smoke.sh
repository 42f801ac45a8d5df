#!/usr/bin/env bash
# A page's picture (its og:image) that names this machine or a private address, in the real program's window
# under Xvfb, inside a network namespace of its own with only a loopback device: a person's click (through the
# X server, as a person's comes) on each page's download link downloads and imports its archive, and the
# picture the page names is never fetched. One page names 127.0.0.1, where a listener of the test waits; the
# other names a host of the test's own, which the program's resolution for tests (KORVEL_TEST_RESOLVE) sends to
# 10.255.0.1, an address the namespace's loopback device holds with a listener of its own. Neither listener
# may see a request, neither from the program's own fetch nor from its window when the download queue shows
# the two rows, and the log names each refusal. No packet can leave the machine, even if a refusal fails:
# the namespace has no other device. Run inside xvfb-run.
#   browse_picture_smoke.sh <korvel> <folder for the screenshot>
set -euo pipefail
if [[ -z "${KORVEL_SMOKE_NAMESPACE:-}" ]]; then
    # A new user and network namespace, and a session bus of its own inside it; 77 when none can be made here.
    unshare -rn true 2>/dev/null || { echo "no network namespace can be made here"; exit 77; }
    exec unshare -rn env KORVEL_SMOKE_NAMESPACE=1 dbus-run-session -- "$0" "$@"
fi
korvel=$1
out=$2
mkdir -p "$out"
private_address=10.255.0.1
ip link set lo up
ip addr add "$private_address/32" dev lo
work=$(mktemp -d)
pid= site_pid=
trap 'kill -TERM $pid $site_pid 2>/dev/null || true; rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/smoke_lib.sh"
program_home "$work"

python3 - "$work" <<'PY'
import sys, zipfile
for name in ("loopback-picture", "private-picture"):
    with zipfile.ZipFile(f"{sys.argv[1]}/{name}.zip", "w") as archive:
        archive.writestr(f"{name}.txt", f"the {name} archive's own words\n")
PY

# The mock site on 127.0.0.1: /pictures/<case> is a mod page whose og:image names the case's listener and
# whose whole body is a link to its archive; /files/ serves the archives. The two picture listeners, one on
# 127.0.0.1 and one on the private address, log every request they see.
node -e "
const fs = require('fs');
const http = require('http');
const [folder, privateAddress] = process.argv.slice(1);
const ports = {};
const listen = (server, address, name) => new Promise((done) =>
  server.listen(0, address, function () { ports[name] = this.address().port; done(); }));
const picture = (name) => http.createServer((q, r) => {
  fs.appendFileSync(folder + '/pictures.txt', name + ' ' + q.url + ' ' + (q.headers['user-agent'] || '') + '\n');
  r.setHeader('Content-Type', 'image/png');
  r.end(Buffer.from('89504e470d0a1a0a', 'hex'));
});
const site = http.createServer((q, r) => {
  const path = q.url.split('?')[0];
  if (path.startsWith('/files/')) {
    const file = folder + '/' + path.slice('/files/'.length);
    if (!/^\/files\/[a-z-]+\.zip$/.test(path) || !fs.existsSync(file)) { r.statusCode = 404; r.end(); return; }
    const bytes = fs.readFileSync(file);
    r.setHeader('Content-Type', 'application/zip');
    r.setHeader('Content-Length', bytes.length);
    r.end(q.method === 'HEAD' ? undefined : bytes);
    return;
  }
  r.setHeader('Content-Type', 'text/html');
  const images = {
    loopback: 'http://127.0.0.1:' + ports.loopback + '/cover.png',
    private: 'http://images.private.test:' + ports.private + '/cover.png',
  };
  const page = /^\/pictures\/([a-z]+)$/.exec(path);
  if (page && images[page[1]]) {
    r.end('<!doctype html><html><head><title>' + page[1] + ' picture mod</title>'
      + '<meta property=\"og:image\" content=\"' + images[page[1]] + '\"></head>'
      + '<body style=\"margin:0;background:#22cc44;height:100vh\"><h1>' + page[1] + ' picture mod</h1>'
      + '<a id=\"download\" href=\"/files/' + page[1] + '-picture.zip\" style=\"position:fixed;inset:0;display:block\"></a>'
      + '</body></html>');
    return;
  }
  r.end('<!doctype html><html><body style=\"margin:0;background:#22cc44;height:100vh\"></body></html>');
});
Promise.all([listen(site, '127.0.0.1', 'site'), listen(picture('loopback'), '127.0.0.1', 'loopback'),
  listen(picture('private'), privateAddress, 'private')])
  .then(() => fs.writeFileSync(folder + '/ports.json', JSON.stringify(ports)));
" "$work" "$private_address" &
site_pid=$!
has_ports() { [[ -s "$work/ports.json" ]]; }
wait_for 100 has_ports || { echo "the mock site did not start"; exit 1; }
port_of() { node -e "console.log(JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'))[process.argv[2]])" "$work/ports.json" "$1"; }
site="http://127.0.0.1:$(port_of site)"
export KORVEL_TEST_RESOLVE="images.private.test:$(port_of private):$private_address"
set_endpoints "$work/endpoints.json" nexusWeb "$site"

page_script_helpers "$site" "$work" > "$KORVEL_TEST_PAGE_SCRIPT"
cat >> "$KORVEL_TEST_PAGE_SCRIPT" <<'JS'
(async () => {
  const gameId = await browseFirstGame();
  if (!gameId) return;
  const area = document.querySelector('[data-testid=browse-area]').getBoundingClientRect();
  const centre = [area.left + area.width / 2, area.top + area.height / 2].map(Math.round).join('/');
  // Each page in turn: the test clicks in the view, on the page's link, and the page's archive becomes a mod.
  for (const [index, name] of ['loopback', 'private'].entries()) {
    await bridge.invoke('navigate_browse_webview', { url: siteAddress + '/pictures/' + name });
    await say('click-' + name + '/' + centre);
    const mods = await until(async () => {
      const list = await bridge.invoke('get_game_mods', { gameId });
      return list.length > index ? list : null;
    });
    await say('imported-' + name + '/' + mods.map((mod) => mod.fileName).join('|'));
  }
  // The download queue in korvel's own view, its two rows shown: a picture a row draws has been asked for once
  // it is complete (drawn or failed, and a failed one leaves the row), so the listeners have seen it by then.
  [...document.querySelectorAll('button')].find((button) => button.textContent.includes('下载队列')).click();
  const rows = await until(() => {
    const found = document.querySelectorAll('.download-queue-row');
    return found.length >= 2 ? found : null;
  });
  await until(() => [...document.querySelectorAll('.download-queue-panel img')].every((image) => image.complete));
  await say('queue-shown/' + rows.length);
})();
JS
log="$work/korvel.txt"
main_window='"Korvel": ("korvel" "Korvel")  1440x880'

start_shown "$korvel" "$work"
failed() {
    echo "$1"
    import -window root "$out/browse-picture-failed.png" || true
    grep -i "browse\|download\|smoke://\|warn\|error\|public" "$log" | tail -30
    [[ -e "$work/pictures.txt" ]] && cat "$work/pictures.txt"
    exit 1
}

for case in loopback private; do
    wait_for 600 logged "page_event: name=smoke://click-$case/" || failed "the browsing view did not open the $case page"
    IFS=/ read -r x y <<< "$(point "click-$case")"
    wait_for 300 view_at "$x" "$y" || failed "the $case page is not drawn in the view"
    # The page's own script has run once the view is drawn; its link covers the page.
    click_at "$x" "$y"
    wait_for 600 logged "page_event: name=smoke://imported-$case/" || failed "a click on the $case page's link did not import its archive"
done
wait_for 300 logged "page_event: name=smoke://queue-shown/" || failed "the download queue did not show the two rows"
import -window root "$out/browse-picture.png"
wait_for 300 logged "connection refused: 127.0.0.1 is not a public address" || failed "the picture at 127.0.0.1 was not refused in the log"
wait_for 300 logged "connection refused: $private_address is not a public address" ||
    failed "the picture at the private address was not refused in the log"
[[ ! -s "$work/pictures.txt" ]] || failed "a picture listener saw a request"
for case in loopback private; do
    mod=$(find "$KORVEL_STORAGE_DIR" -name "$case-picture.txt" -type f | head -1)
    [[ -n "$mod" && "$(cat "$mod")" == "the $case-picture archive's own words" ]] || failed "the $case page's mod does not hold its archive's file"
done
echo "imported: $(grep -o 'smoke://imported-private/.*' "$log" | head -1)"

kill -TERM "$pid"
code=0
wait "$pid" || code=$?
[[ $code -eq 0 ]] || { echo "korvel ended with $code after SIGTERM"; exit 1; }
echo "browse picture smoke: ok"
