# What the desktop smoke tests share: polling a condition, reading the program's log and
# finding its main window on the X display. Sourced; the caller sets
#   log          the file the program writes its log lines to
#   main_window  a fixed piece of the window's line in `xwininfo -root -tree`
#                (class and size), e.g. '("zubgame" "Zubgame")  1280x800'

# Polls a condition a tenth of a second apart, for at most $1 tries or as long as the page flows wait for an
# effect (KORVEL_E2E_WAIT_MS, which scripts/test raises), whichever is longer; bounds are generous, so that a busy
# machine (two cores and a build beside the tests) does not fail a slow start.
wait_for() {
    local tries=$1 floor=$((${KORVEL_E2E_WAIT_MS:-0} / 100))
    shift
    ((tries >= floor)) || tries=$floor
    for ((i = 0; i < tries; i++)); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}
logged() { grep -qF -- "$1" "$log" 2>/dev/null; }
main_window_id() { xwininfo -root -tree | awk -v want="$main_window" 'index($0, want) { print $1; exit }'; }
viewable() { local id; id=$(main_window_id); [[ -n "$id" ]] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'; }

# Points every outside service at a closed port on 127.0.0.1 (the file tests/support/test_home.cpp writes for
# the C++ tests) and drops the proxy variables, so the program under test reaches nothing beyond the machine.
use_closed_endpoints() {
    local file=$1 key sep=
    {
        printf '{'
        for key in desktopUpdate textTranslation nexusWeb nexusApi nexusGraphql nexusUsers thunderstore steamStore \
            steamApi steamCommunity googleTranslate deepseekApi deepseekPlatform contentBackend resourceHub \
            communityForum shareDrive; do
            printf '%s\n  "%s": "https://127.0.0.1:1"' "$sep" "$key"
            sep=,
        done
        printf '\n}\n'
    } > "$file"
    export KORVEL_ENDPOINTS=$file NO_PROXY=127.0.0.1,localhost
    unset http_proxy https_proxy ftp_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY
}

# Sets members of the endpoints file $1, given as name and value pairs after it.
set_endpoints() {
    node -e "
const fs = require('fs');
const [file, ...pairs] = process.argv.slice(1);
const record = JSON.parse(fs.readFileSync(file, 'utf8'));
for (let i = 0; i + 1 < pairs.length; i += 2) record[pairs[i]] = pairs[i + 1];
fs.writeFileSync(file, JSON.stringify(record, null, 2));
" "$@"
}

# A click of the first mouse button at a place of the screen, through the X server's input as a person's comes.
xtest_click() {
    python3 - "$1" "$2" <<'PY'
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))
xtst.XTestFakeMotionEvent(display, -1, int(sys.argv[1]), int(sys.argv[2]), ctypes.c_ulong(0))
xtst.XTestFakeButtonEvent(display, 1, 1, ctypes.c_ulong(0))
xtst.XTestFakeButtonEvent(display, 1, 0, ctypes.c_ulong(0))
x11.XFlush(display)
x11.XCloseDisplay(display)
PY
}

# The start of a page script (KORVEL_TEST_PAGE_SCRIPT) that drives the real page: the mock site's address $1, the
# folder $2 the test signals through, the bridge, `say` (a page event the test reads in the log), `signal` (waits
# for the test to write <name>.png in the folder, read through the local-file address), `until` (polls a
# check, which may answer a promise, until it answers something) and `browseFirstGame`.
page_script_helpers() {
    printf "const siteAddress = '%s';\nconst signalFolder = '%s';\n" "$1" "$2"
    cat <<'JS'
const bridge = window.__KORVEL__;
const say = (what) => bridge.emit('smoke://' + what);
const signal = (name) => new Promise((resolve) => {
  const poll = setInterval(async () => {
    const answer = await fetch(bridge.convertFileSrc(signalFolder + '/' + name + '.png')).catch(() => null);
    if (answer && answer.ok) {
      clearInterval(poll);
      resolve();
    }
  }, 100);
});
const until = (check) => new Promise((resolve) => {
  const poll = setInterval(async () => {
    const found = await check();
    if (found) {
      clearInterval(poll);
      resolve(found);
    }
  }, 100);
});
// Once the test says the window is shown, the browse screen of the first game, ready for a page; the game's id.
// Where there is no game yet, one is added and the page loaded again (the script starts over): then null.
const browseFirstGame = async () => {
  const state = await bridge.invoke('get_mod_manager_state');
  if (state.games.length === 0) {
    await bridge.invoke('add_user_game', { input: { name: 'The Witcher 3', modStorageKey: 'witcher3' } });
    location.reload();
    return null;
  }
  await signal('shown');
  (await until(() => document.querySelector('.nav-item--browse-mods'))).click();
  await until(() => document.querySelector('[data-testid=browse-area]') && !document.querySelector('.browse-screen__placeholder'));
  await until(() => !document.querySelector('[data-testid=browse-loading]'));
  return state.games[0].id;
};
JS
}

# Starts the program $1 with its log in $log, waits for its main window, tells the page script that the window
# is shown (shown.png in the signal folder $2) and sets `pid` and the window's place on the screen, `left` and `top`.
start_shown() {
    "$1" >"$log" 2>&1 &
    pid=$!
    wait_for 600 viewable || { echo "main window not mapped"; xwininfo -root -tree; exit 1; }
    printf '\211PNG\r\n\032\n' > "$2/shown.png"
    local window
    window=$(main_window_id)
    left=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ { print $4 }')
    top=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/ { print $4 }')
}
# A click at a place of the window, through the X server's input as a person's comes.
click_at() { xtest_click "$((left + $1))" "$((top + $2))"; }
# Whether a place of the window shows the mock site's colour, #22cc44: the browsing view covers it.
view_at() { import -window root -crop "1x1+$((left + $1))+$((top + $2))" -depth 8 txt:- | grep -qi '#22cc44'; }
# The place the page script said with `say('<name>/<x>/<y>')`, as "x/y".
point() { grep -o "smoke://$1/[0-9/]*" "$log" | head -1 | sed "s|smoke://$1/||"; }

# The program's own home in the folder $1: its storage, runtime, settings and data folders, its temporary folder
# (where a downloaded copy waits), the page script's file (probe.js) and the closed endpoints (endpoints.json).
program_home() {
    mkdir -m 700 "$1/run" "$1/tmp"
    export TMPDIR="$1/tmp"
    export KORVEL_STORAGE_DIR="$1/storage" XDG_RUNTIME_DIR="$1/run" XDG_CONFIG_HOME="$1/config" XDG_DATA_HOME="$1/data"
    export KORVEL_TEST_PAGE_SCRIPT="$1/probe.js"
    use_closed_endpoints "$1/endpoints.json"
}
