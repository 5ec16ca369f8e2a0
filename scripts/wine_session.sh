#!/usr/bin/env bash
# Sourced by test.sh: a Wine prefix and an X display of the Windows tree's own, for its tests.
#   wine_session_start BUILD_DIR   prepares BUILD_DIR/wineprefix (once) and starts Xvfb
#   wine_session_stop              stops that Xvfb and that prefix's wineserver, nothing else
# Run as a program it wraps one command:  scripts/wine_session.sh BUILD_DIR COMMAND...

WINE_SESSION_XVFB_PID=""
# The caller's HOME and DISPLAY, given back when the session stops.
WINE_SESSION_OLD_HOME=""
WINE_SESSION_OLD_DISPLAY=""

# Waits until `test -s FILE` holds, for at most SECONDS.
wine_session_wait_for_file() {
  local file="$1" deadline=$((SECONDS + $2))
  while [ ! -s "$file" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

wine_session_start() {
  local dir
  dir="$(cd "$1" && pwd)" || return 1
  WINE_SESSION_OLD_HOME="${HOME:-}"
  WINE_SESSION_OLD_DISPLAY="${DISPLAY:-}"
  export WINEPREFIX="$dir/wineprefix"
  export WINEARCH=win32
  export WINEDEBUG=-all
  # No Mono or Gecko installer prompts, no menu entries written into the user's desktop.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  # Wine keeps caches under HOME; the tests keep them inside the build tree.
  export HOME="$dir/winehome"
  mkdir -p "$HOME"

  # One display per run; -displayfd lets Xvfb pick a free number and tell it.
  local displayFile
  displayFile="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$displayFile" >/dev/null 2>&1 &
  WINE_SESSION_XVFB_PID=$!
  if ! wine_session_wait_for_file "$displayFile" 20; then
    echo "Xvfb did not start" >&2
    rm -f "$displayFile"
    wine_session_stop
    return 1
  fi
  export DISPLAY=":$(head -n 1 "$displayFile")"
  rm -f "$displayFile"

  if [ ! -f "$WINEPREFIX/.rurarior-ready" ]; then
    echo "Preparing the Wine prefix $WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || return 1
    # Unmanaged windows: Wine draws the captions itself and closes windows at once.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || return 1
    wineserver -w
    touch "$WINEPREFIX/.rurarior-ready"
  fi
}

wine_session_stop() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
  fi
  if [ -n "$WINE_SESSION_XVFB_PID" ]; then
    kill "$WINE_SESSION_XVFB_PID" 2>/dev/null
    wait "$WINE_SESSION_XVFB_PID" 2>/dev/null
    WINE_SESSION_XVFB_PID=""
  fi
  unset WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES DISPLAY
  [ -z "$WINE_SESSION_OLD_HOME" ] || export HOME="$WINE_SESSION_OLD_HOME"
  [ -z "$WINE_SESSION_OLD_DISPLAY" ] || export DISPLAY="$WINE_SESSION_OLD_DISPLAY"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  if [ $# -lt 2 ]; then
    echo "usage: $0 BUILD_DIR COMMAND..." >&2
    exit 2
  fi
  wine_session_start "$1" || { wine_session_stop; exit 1; }
  shift
  "$@"
  status=$?
  wine_session_stop
  exit "$status"
fi
