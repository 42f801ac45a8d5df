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
