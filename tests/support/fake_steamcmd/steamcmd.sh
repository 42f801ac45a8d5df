#!/bin/bash
# A stand-in for Valve's SteamCMD, driven by a scenario file named in
# FAKE_STEAMCMD_SCENARIO, else "steamcmd.scenario" beside this script. Each run appends its working folder and argv (one
# argument a line, ended by a line "--") to "<scenario>.argv" and counts
# itself in "<scenario>.runs"; run n reads "<scenario>.<n>" when that exists,
# else the scenario itself. One command a line:
#   out  TEXT   TEXT and "\n" on standard output   (crlf, cr, bare: "\r\n", "\r", nothing)
#   err  TEXT   TEXT and "\n" on standard error
#   mkdir DIR / touch FILE   below the working folder
#   grandchild FILE   a child that outlives this script, its pid written to FILE
#   mark FILE   an empty FILE, when everything before it has been printed
#   wait FILE   waits until FILE exists
#   hang        waits until killed
#   exit N      ends with N (the default is 0)
#   pid FILE    this script's process id written to FILE
#   echo-script [PREFIX]   prints PREFIX and the first line of the "+runscript" file on standard output
#   prompt TEXT   TEXT without a line end, then one line read from standard input (SteamCMD asking for a
#                 code); the line goes to "<scenario>.stdin.<n>", the end of input goes on at once
#   console     SteamCMD's own prompt "Steam>" (no line end) after a failure: reads standard input line by
#               line into "<scenario>.stdin.<n>" until "quit" or its end
# A "+runscript FILE" argument has FILE's text copied to "<scenario>.script.<n>"
# and its mode (octal) to "<scenario>.script-mode.<n>".
set -u
scenario=${FAKE_STEAMCMD_SCENARIO:-$(dirname "$0")/steamcmd.scenario}
runs=0
[[ -f "$scenario.runs" ]] && runs=$(<"$scenario.runs")
runs=$((runs + 1))
echo "$runs" >"$scenario.runs"
{
    echo "cwd=$PWD"
    echo "home=${HOME:-}"
    for arg in "$@"; do echo "$arg"; done
    echo "--"
} >>"$scenario.argv"
runscript=""
previous=""
for arg in "$@"; do
    [[ "$previous" == "+runscript" ]] && runscript=$arg
    previous=$arg
done
if [[ -n "$runscript" && -f "$runscript" ]]; then
    cat -- "$runscript" >"$scenario.script.$runs"
    stat -c %a -- "$runscript" >"$scenario.script-mode.$runs"
fi
script=$scenario
[[ -f "$scenario.$runs" ]] && script="$scenario.$runs"
while IFS= read -r line <&3 || [[ -n "$line" ]]; do
    command=${line%% *}
    text=""
    [[ "$line" == *" "* ]] && text=${line#* }
    case "$command" in
        out) printf '%s\n' "$text" ;;
        crlf) printf '%s\r\n' "$text" ;;
        cr) printf '%s\r' "$text" ;;
        bare) printf '%s' "$text" ;;
        err) printf '%s\n' "$text" >&2 ;;
        mkdir) mkdir -p -- "$text" ;;
        touch) : >"$text" ;;
        grandchild)
            sleep 100000 </dev/null >/dev/null 2>&1 &
            echo $! >"$text"
            ;;
        mark) : >"$text" ;;
        wait) while [[ ! -e "$text" ]]; do sleep 0.02; done ;;
        hang) while :; do sleep 1; done ;;
        exit) exit "$text" ;;
        pid) echo $$ >"$text" ;;
        prompt)
            printf '%s' "$text"
            if IFS= read -r answer; then printf '%s\n' "$answer" >>"$scenario.stdin.$runs"; fi
            ;;
        console)
            printf 'Steam>'
            while IFS= read -r answer; do
                printf '%s\n' "$answer" >>"$scenario.stdin.$runs"
                [[ "$answer" == quit ]] && exit 0
            done
            ;;
        echo-script)
            if [[ -n "$runscript" ]]; then
                IFS= read -r scripted <"$runscript"
                printf '%s%s\n' "$text" "$scripted"
            fi
            ;;
    esac
done 3<"$script"
exit 0
