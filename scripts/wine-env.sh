#!/usr/bin/env bash
# The Wine harness of the Windows build: one virtual X screen (Xvfb, the
# unit's 800x480) and one persistent wineserver for a whole test run, on a
# Wine prefix of our own that is made once.
#
#   wine-env.sh [--dir DIR] start          start the screen and the wineserver
#   wine-env.sh [--dir DIR] stop           end both (what start began)
#   wine-env.sh [--dir DIR] run -- CMD...  run CMD in that environment: a
#                                          Windows program (*.exe) under wine
#                                          with a time limit, anything else
#                                          (ctest, a script) as it is
#   wine-env.sh [--dir DIR] env            print the environment to eval
#
# DIR holds the prefix, the state of a started run and a lock (default:
# $QZ_WINE_DIR, else build-win32/wine of this checkout). `run` starts the
# harness itself when it is not running and leaves it running; `stop` ends it.
# QZ_WINE_TIMEOUT (seconds, default 300) limits one Windows program run.
# QZ_WINE_DISPLAY (e.g. :0, a person's screen) at `start`: the programs show
# there and no virtual screen is started.
# Each Wine start costs about 1 s without a persistent wineserver and well
# under 0.1 s with one, which is why the harness keeps one.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=${QZ_WINE_DIR:-$here/../build-win32/wine}
if [ "${1:-}" = "--dir" ]; then
  [ $# -ge 2 ] || { echo "wine-env: --dir needs a folder" >&2; exit 2; }
  dir=$2
  shift 2
fi
cmd=${1:-}
[ -n "$cmd" ] || { sed -n '2,20s/^# \{0,1\}//p' "$0" >&2; exit 2; }
shift

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
state=$dir/state
export WINEPREFIX=$dir/prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts: the programs need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64

need() {
  command -v "$1" >/dev/null 2>&1 || {
    echo "wine-env: $1 is missing (install the packages: bash scripts/setup.sh win)" >&2
    exit 3
  }
}

alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }

# Loads the state of a started harness; false when there is none or its X
# server is gone.
load_state() {
  [ -f "$state" ] || return 1
  XVFB_PID=
  # shellcheck disable=SC1090
  . "$state"
  export DISPLAY
  # A screen that is not ours (QZ_WINE_DISPLAY) is taken to be there.
  [ -z "$XVFB_PID" ] || alive "$XVFB_PID"
}

free_display() {
  local n
  for n in $(seq 77 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      echo "$n"
      return 0
    fi
  done
  echo "wine-env: no free X display between :77 and :140" >&2
  return 1
}

# The prefix settings that make headless runs work: no crash dialog (a
# crash would otherwise block for ever), captions drawn by Wine itself
# without a window manager, Chinese text through a linked font, no
# Mono/Gecko.
write_settings() {
  cat >"$dir/settings.reg" <<'EOF'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
"Decorated"="N"

[HKEY_CURRENT_USER\Software\Wine\DllOverrides]
"mscoree"=""
"mshtml"=""
EOF
}

start() {
  need Xvfb
  need wine
  need wineserver
  exec 9>"$dir/lock"
  flock 9
  if load_state; then return 0; fi
  rm -f "$state"

  local n xvfb=
  if [ -n "${QZ_WINE_DISPLAY:-}" ]; then
    export DISPLAY=$QZ_WINE_DISPLAY
  else
    n=$(free_display)
    Xvfb ":$n" -screen 0 800x480x24 -nolisten tcp </dev/null >"$dir/xvfb.log" 2>&1 9>&- &
    xvfb=$!
    local i
    for i in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      alive "$xvfb" || { echo "wine-env: Xvfb :$n did not start (see $dir/xvfb.log)" >&2; exit 1; }
      sleep 0.1
    done
    export DISPLAY=":$n"
  fi

  if [ ! -f "$WINEPREFIX/.qz-ready" ]; then
    local t0=$SECONDS
    rm -rf "$WINEPREFIX"
    timeout 300 wineboot -i </dev/null >"$dir/wineboot.log" 2>&1 9>&- || {
      echo "wine-env: wineboot -i failed (see $dir/wineboot.log)" >&2
      [ -z "$xvfb" ] || kill "$xvfb"
      exit 1
    }
    timeout 120 wineserver -w
    write_settings
    # Z: is Wine's drive for the Unix root.
    timeout 120 wine regedit /S "Z:${dir//\//\\}\\settings.reg" </dev/null >/dev/null 2>&1
    # REG_MULTI_SZ through reg.exe: regedit reads hex(7) of a UTF-8 file as
    # 8-bit text.
    timeout 120 wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
      /v Tahoma /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f </dev/null >/dev/null 2>&1
    timeout 120 wineserver -w
    # Caption buttons are drawn with Wine's Marlett font, which a new
    # prefix does not find on its own (they show as letters without it).
    if [ -f /usr/share/wine/fonts/marlett.ttf ]; then
      cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
    fi
    touch "$WINEPREFIX/.qz-ready"
    echo "wine-env: prefix made in $((SECONDS - t0)) s ($WINEPREFIX)" >&2
  fi

  # The wineserver outlives this script: it must keep neither the lock nor
  # the caller's output (a test runner waits for its pipes to close).
  wineserver -p </dev/null >>"$dir/wineserver.log" 2>&1 9>&-
  # The first start after a fresh wineserver can fail to load a DLL
  # (c0000135): one throwaway process takes that hit.
  timeout 60 wine cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&- ||
    timeout 60 wine cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&- || true
  printf 'DISPLAY=%s\nXVFB_PID=%s\n' "$DISPLAY" "$xvfb" >"$state"
  exec 9>&-
}

stop() {
  exec 9>"$dir/lock"
  flock 9
  if [ -f "$state" ]; then
    # shellcheck disable=SC1090
    . "$state"
    export DISPLAY
  fi
  timeout 30 wineserver -k 2>/dev/null || true
  if alive "${XVFB_PID:-}"; then
    kill "$XVFB_PID"
  fi
  rm -f "$state"
  exec 9>&-
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  env)
    load_state || { echo "wine-env: not started ($0 start)" >&2; exit 1; }
    printf 'export WINEPREFIX=%q DISPLAY=%q WINEDEBUG=%q WINEDLLOVERRIDES=%q\n' \
      "$WINEPREFIX" "$DISPLAY" "$WINEDEBUG" "$WINEDLLOVERRIDES"
    ;;
  run)
    [ "${1:-}" = "--" ] && shift
    [ $# -gt 0 ] || { echo "wine-env: run needs a command" >&2; exit 2; }
    if ! load_state; then
      start
      echo "wine-env: harness started in $dir; end it with: $0 --dir $dir stop" >&2
      load_state
    fi
    case "$1" in
      *.exe | *.EXE)
        exec timeout --kill-after=5 "${QZ_WINE_TIMEOUT:-300}" wine "$@"
        ;;
      *) exec "$@" ;;
    esac
    ;;
  *)
    echo "wine-env: unknown command '$cmd' (start, stop, run, env)" >&2
    exit 2
    ;;
esac
