# What the desktop smoke tests share: polling a condition, reading the program's log and
# finding its main window on the X display. Sourced; the caller sets
#   log          the file the program writes its log lines to
#   main_window  a fixed piece of the window's line in `xwininfo -root -tree`
#                (class and size), e.g. '("zubgame" "Zubgame")  1280x800'

# Polls a condition for at most $1 tries a tenth of a second apart; bounds are generous, so
# that a busy machine (two cores and a build beside the tests) does not fail a slow start.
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
