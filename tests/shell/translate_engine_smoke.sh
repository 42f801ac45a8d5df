#!/usr/bin/env bash
# The offline translation engine in the real window under Xvfb, with no model
# placed: "翻译此MOD" on a mod of the mods screen starts the packed worker from
# object URLs under the page's policy, the worker compiles the engine's
# WebAssembly, and the first translation fails on the missing model file with
# the folder it belongs in, which the status panel shows as "本地翻译失败". The
# policy still refuses eval. Run inside xvfb-run and dbus-run-session.
#   translate_engine_smoke.sh <korvel>
set -euo pipefail
korvel=$1
work=$(mktemp -d)
pid=
trap 'kill -TERM $pid 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
export KORVEL_STORAGE_DIR="$work/storage" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export KORVEL_TEST_PAGE_SCRIPT="$work/probe.js"
source "$(dirname "${BASH_SOURCE[0]}")/../support/smoke_lib.sh"
use_closed_endpoints "$work/endpoints.json"

# A game of its own with one English mod.
mkdir -p "$work/game/Data" "$work/mods/BetterLighting/Data"
printf '#!/bin/sh\n' > "$work/game/run.sh"
chmod +x "$work/game/run.sh"
echo "the game's own" > "$work/game/Data/base.txt"
echo "plugin" > "$work/mods/BetterLighting/Data/betterlighting.esp"
folder="$work/storage/translate-models/enzh"

cat > "$KORVEL_TEST_PAGE_SCRIPT" <<JS
const gameFolder = '$work/game';
const modSource = '$work/mods/BetterLighting';
const modelFolder = '$folder';
JS
cat >> "$KORVEL_TEST_PAGE_SCRIPT" <<'JS'
(async () => {
  const bridge = window.__KORVEL__;
  const say = (what) => bridge.emit('engine://' + what);
  const until = async (what, test, tries = 1500) => {
    for (let i = 0; i < tries; ++i) {
      const found = test();
      if (found) return found;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    throw new Error('no ' + what);
  };
  try {
    if (location.pathname !== '/mods') {
      if (sessionStorage.getItem('engine-probe')) return;
      sessionStorage.setItem('engine-probe', 'started');
      const game = await bridge.invoke('add_user_game', {
        input: { name: 'Probe Quest', modStorageKey: 'probe-quest', installDir: gameFolder, executableHint: 'run.sh' },
      });
      await bridge.invoke('import_mod', { gameId: game.id, sourcePath: modSource });
      localStorage.setItem('korvel.selectedGameId', game.id);
      location.href = '/mods';
      return;
    }
    // The policy lets the engine compile WebAssembly, and still lets nothing evaluate a text.
    let evaluated = false;
    try {
      evaluated = eval('1 + 1') === 2;
    } catch (error) {}
    await say('eval/' + (evaluated ? 'ran' : 'blocked'));

    const row = await until('mod row', () =>
      [...document.querySelectorAll('.mod-row')].find((element) => element.textContent.includes('BetterLighting')));
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 400, clientY: 300 }));
    const item = await until('menu item', () =>
      [...document.querySelectorAll('button')].find((element) => element.textContent.trim() === '翻译此MOD'));
    item.click();
    await say('translating');
    const panel = await until('failed status', () => {
      const status = document.querySelector('[data-testid=localize-status]');
      return status && status.textContent.includes('本地翻译失败') ? status : null;
    });
    const text = panel.textContent;
    const expected = [
      '模型文件 model.enzh.intgemm.alphas.bin 加载失败 HTTP 404',
      '离线翻译模型未安装：请把四个模型文件放进 ' + modelFolder,
    ];
    const stages = window.__localizeDiagnostics || {};
    await say('status/' + (expected.every((part) => text.includes(part)) ? 'ok' : 'wrong ' + encodeURIComponent(text)));
    await say('diagnostics/' + encodeURIComponent(JSON.stringify({ stage: stages.stage, lastError: stages.lastError })));
  } catch (error) {
    const stages = window.__localizeDiagnostics || {};
    await say('failed/' + encodeURIComponent(String(error) + ' ' + JSON.stringify({ stage: stages.stage, lastError: stages.lastError })));
  }
})();
JS
log="$work/korvel.txt"
decoded() { python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(sys.stdin.read()))'; }

"$korvel" >"$log" 2>&1 &
pid=$!

wait_for 600 logged "page_event: name=engine://eval/" || { echo "the probe did not reach the mods screen"; cat "$log"; exit 1; }
logged "page_event: name=engine://eval/blocked" || { echo "the page's policy let eval run"; exit 1; }
finished() { logged "page_event: name=engine://status/" || logged "page_event: name=engine://failed/"; }
# The first translation may take the engine's own 150 s limit to fail when the worker does not start.
wait_for 2400 finished || { echo "the status panel never showed the failure"; grep "page_event\|localize" "$log" | tail -20; exit 1; }
if ! logged "page_event: name=engine://status/ok"; then
    echo "the engine did not fail on the missing model as expected:"
    grep -o "engine://[a-z]*/.*" "$log" | decoded
    exit 1
fi
wait_for 100 logged "page_event: name=engine://diagnostics/" && grep -o "engine://diagnostics/.*" "$log" | decoded

kill -TERM "$pid"
code=0
wait "$pid" || code=$?
[[ $code -eq 0 ]] || { echo "korvel ended with $code after SIGTERM"; exit 1; }
echo "translate engine smoke: ok"
