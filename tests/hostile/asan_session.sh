#!/usr/bin/env bash
# A whole session of the real program under AddressSanitizer and
# LeakSanitizer, driven by key presses under Xvfb: start with two directories,
# load both, compare, copy, move, rename, delete, quit. Each step is checked on
# disk; the run fails on any sanitizer report that names our code.
#   tests/hostile/asan_session.sh PATH/TO/kelmo   (a -DKELMO_SANITIZE=ON build)
#
# Not yet a passing check, so no test runs it: with a RelWithDebInfo build it
# loads, copies and then loses the selection after the popup menu; with a
# Debug + sanitizer build the panes show no container at all.
set -euo pipefail
kelmo=$(realpath "$1")
for tool in Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "asan_session: $tool missing" >&2; exit 77; }
done

work=$(mktemp -d /tmp/kelmo-session-XXXXXX)
display=:$((90 + RANDOM % 100))
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  if [ "${KEEP:-0}" != 1 ]; then rm -rf "$work"; else echo "kept $work"; fi
}
trap cleanup EXIT
fail() { echo "asan_session: $*" >&2; exit 1; }

mkdir -p "$work/L" "$work/R" "$work/asan"
printf 'alpha' >"$work/L/a.txt"
printf 'beta' >"$work/L/b.txt"
printf 'gamma' >"$work/L/c.txt"
printf 'delta' >"$work/L/d.txt"
printf 'ALPHA, not alpha' >"$work/R/a.txt"
printf 'same' >"$work/L/same.txt"
printf 'same' >"$work/R/same.txt"

# Leaks inside the libraries we run on are theirs; a leak with a frame of ours fails.
cat >"$work/lsan.supp" <<'SUPP'
leak:libfontconfig
leak:libQt6
leak:libglib
leak:libxcb
leak:libX11
leak:libdbus
leak:libEGL
leak:libGLX
leak:libgallium
leak:swrast
leak:dri
SUPP

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

# Drive paths: C:\ is the host's root. Started without arguments, the program
# saves its settings profile in the start directory at the end.
to_drive() { printf 'C:%s' "${1//\//\\}"; }
cd "$work"
ASAN_OPTIONS="detect_leaks=1:log_path=$work/asan/report:abort_on_error=0" \
LSAN_OPTIONS="suppressions=$work/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:log_path=$work/asan/ubsan" \
QT_QPA_PLATFORM=xcb \
  "$kelmo" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!

win=
for _ in $(seq 100); do
  win=$(xdotool search --onlyvisible --name "^Directory Comparison$" 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended at start: $(cat "$work/stderr")"
  sleep 0.2
done
[ -n "$win" ] || fail "no main window"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
sleep 1

key() { xdotool key --delay 120 "$@"; sleep 1; }
wait_for() {  # wait_for DESCRIPTION TEST...
  local what=$1; shift
  for _ in $(seq 40); do "$@" && return 0; sleep 0.25; done
  fail "$what"
}

# Focus cycle from the main window: Tab to the left box, type the directory;
# Enter loads it and gives the focus to the left container; Tab to the main
# window, Tab to the right box (Tab in the main window alternates between the
# boxes), type, Enter.
key Tab
xdotool type --delay 40 "$(to_drive "$work/L")"
key Return
key Tab Tab
xdotool type --delay 40 "$(to_drive "$work/R")"
key Return
[ -n "${SHOTS:-}" ] && import -window root "$SHOTS/loaded.png"
# Compare Left from the main window.
key Tab
key alt+d l
# Into the left container: Tab to the left box, Tab to its container. The
# header record stands first; Up to it, Down over the files in name order, and
# after each action the focus is back in the left container.
key Tab Tab
# Shift+F10 opens the popup menu; the item's mnemonic chooses it once it shows.
popup() {
  key shift+F10
  sleep 0.5
  [ -n "${SHOTS:-}" ] && import -window root "$SHOTS/popup-$1.png"
  key "$1"
}
select_left() {  # select_left N: the N-th file of the left pane, alone
  popup u
  key Up Up Up Up Up Up Up Up
  local i
  for ((i = 0; i < $1; i++)); do key Down; done
  key space
}
# Copy b.txt (the second file) to the right.
select_left 2
popup c
wait_for "copy of b.txt" test -f "$work/R/b.txt"
[ "$(cat "$work/R/b.txt")" = beta ] || fail "copied bytes differ"
[ "$(cat "$work/L/b.txt")" = beta ] || fail "copy source changed"

# Move c.txt (third) to the right.
select_left 3
popup m
wait_for "move of c.txt" test -f "$work/R/c.txt"
wait_for "moved source gone" test ! -e "$work/L/c.txt"
[ "$(cat "$work/R/c.txt")" = gamma ] || fail "moved bytes differ"

# Rename d.txt (now third) to e.txt.
select_left 3
popup r
key ctrl+a
xdotool type --delay 80 e.txt
key Return
wait_for "rename of d.txt" test -f "$work/L/e.txt"
[ ! -e "$work/L/d.txt" ] || fail "renamed file still under its old name"
[ "$(cat "$work/L/e.txt")" = delta ] || fail "renamed bytes differ"

# Delete a.txt (first).
select_left 1
popup d
wait_for "delete of a.txt" test ! -e "$work/L/a.txt"
[ "$(cat "$work/R/a.txt")" = "ALPHA, not alpha" ] || fail "the right a.txt changed"
[ "$(cat "$work/L/same.txt")" = same ] && [ "$(cat "$work/R/same.txt")" = same ] || fail "same.txt changed"

# Quit through the Files menu.
key Escape
xdotool windowfocus "$win" 2>/dev/null || true
key alt+f q
status=0
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$app_pid" 2>/dev/null; then fail "the program did not quit"; fi
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || { cat "$work/stderr" >&2; cat "$work/asan/"* 2>/dev/null >&2; fail "exit status $status"; }

reports=$(ls "$work/asan" 2>/dev/null || true)
if [ -n "$reports" ]; then
  cat "$work/asan/"* >&2
  fail "sanitizer reports"
fi
echo "asan_session: start, load, compare, copy, move, rename, delete and quit ran clean"
