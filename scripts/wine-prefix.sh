# Sourced by the scripts that run Windows programs under Wine.
#   start_wine DIR   use the Wine prefix DIR (made the first time, which takes about 20 s; kept
#                    between runs), quiet and 64-bit only, with one wineserver of its own
#   stop_wine        end that wineserver and every Windows program still running in the prefix
# The Mono and Gecko installers are left out: nothing here needs them, and they would wait for a
# display.
wine_started=
start_wine() {
    export WINEPREFIX=$1
    export WINEARCH=win64
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$(dirname "$WINEPREFIX")"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1
    fi
    # One wineserver for the prefix that lives until stop_wine ends it, so each run of a Windows
    # program does not pay for starting one, no helper that Wine starts on demand inherits a
    # test's output pipe, and no program ever meets a server that is shutting down after an idle
    # spell (a server with a time limit can expire during a build, and a program started as it
    # exits fails without a word). A server still running from wineboot would refuse the new
    # one: give it time to end, and end it if it does not (one left over from an interrupted run
    # never would).
    timeout 30 wineserver -w || wineserver -k || true
    wineserver -p || {
        echo "cannot start a wineserver for $WINEPREFIX" >&2
        return 1
    }
    wine_started=$WINEPREFIX
    wineboot >/dev/null 2>&1
}

stop_wine() {
    if [ -n "$wine_started" ]; then
        WINEPREFIX=$wine_started wineserver -k >/dev/null 2>&1 || true
    fi
}
