#!/usr/bin/env bash
# The kit in a real terminal: kitdemo runs in a tmux pane (70 x 20, then 90 x 28); keys go in
# with send-keys, the pane comes back with capture-pane. Checks the too-small message, frames, text
# and colours where they belong, the status line and the disk key, a child program, and that the
# terminal is usable again after a normal end and after SIGTERM. Exit 77 (skipped) without tmux.
set -u
demo=$1
sock="kit-test-$$"
. "$(dirname "$0")/../../scripts/tmux_lib.sh"

# The drives: C holds the demo (so that it can start itself as a child), A two diskettes.
mkdir -p "$work/c" "$work/d1" "$work/d2"
cp "$demo" "$work/c/kitdemo"
cat > "$work/session" <<EOS
drive.C = c
drive.A = d1 | d2
current = C
EOS

# Row N of the 80 x 25 screen, which stands in the middle of a larger terminal (at 90 x 28: five
# columns in and one row down, the status row under it).
ox=5 oy=1
row() { local l; l=$(pane | sed -n "$(($1 + oy))p"); printf '%s' "${l:$ox}"; }

start_shell 70 20
tm send-keys -t t "cd $work && stty -g > before && ZVDOS_SESSION=$work/session ZVDOS_PROGRAM='C:\\KITDEMO' c/kitdemo; stty -g > after; echo ended-\$?" Enter
# Too small a terminal: a message until it is made larger.
wait_for "needs a terminal of 80 x 25 characters; this one has 70 x"
# Keys typed meanwhile wait for the screen (the disk key too); Esc asks whether to quit.
tm send-keys -t t F11
tm send-keys -t t Escape
wait_for "Quit the program now? [Y/N]"
tm send-keys -t t n
sleep 0.3
pane | grep -qF "Quit the program now?" && fail "the question stays after n"
tm resize-window -t t -x 90 -y 28
wait_for "Keys: e edit"
wait_for "A: disk 2 of 2"
tm send-keys -t t F11
wait_for "A: disk 1 of 2"
[ -z "$(pane | sed -n 1p)" ] || fail "the screen is not centred: $(pane | sed -n 1p)"

# Frames, header and graphics where they belong (columns counted in characters).
line1=$(row 1)
[ "${line1:0:1}" = "┌" ] && [ "${line1:79:1}" = "┐" ] || fail "title frame: $line1"
[[ "$line1" == *"─ Kit demo ─"* ]] || fail "title header: $line1"
line5=$(row 5)
[ "${line5:9:1}" = "┌" ] && [ "${line5:69:1}" = "┐" ] || fail "box frame: $line5"
line6=$(row 6)
[ "${line6:11:6}" = "Frames" ] || fail "box text: $line6"
[[ "$line6" == *"arrows ↑↓ blocks █▓▒░ triangles ►◄"* ]] || fail "graphics: $line6"
[ "${line6:0:1}" = "│" ] && [ "${line6:9:1}" = "│" ] || fail "frame sides: $line6"
first() { local l; l=$(row "$1"); printf '%s' "${l:0:1}"; }
[ "$(first 25)" = "└" ] || fail "bottom frame"
# Colours: the title in 17h (light grey on blue), the box in 70h (black on light grey), its
# shadow in 08h (dark grey on black).
colours=$(tm capture-pane -e -p -t t | sed -n 7p)
esc=$'\e'
[[ "$colours" == *"${esc}[44m│"* ]] || fail "title colours"
[[ "$colours" == *"${esc}[30m${esc}[47m│ Frames"* ]] || fail "box colours"
[[ "$colours" == *"${esc}[90m${esc}[40m  "* ]] || fail "shadow colours"
# The status line below the screen names the diskette and the key.
wait_for "A: disk 1 of 2"
[[ "$(row 26)" == *"F11: next disk in drive A"* ]] || fail "status line: $(row 26)"
# The terminal's title shows it as well.
[[ "$(tm display-message -p -t t '#{pane_title}')" == *"A: disk 1 of 2"* ]] || fail "title: $(tm display-message -p -t t '#{pane_title}')"

# Keys: an arrow, the line editor, the disk key (never reaches the program).
tm send-keys -t t Up
wait_for "Extended key 72"
tm send-keys -t t F11
wait_for "A: disk 2 of 2"
tm send-keys -t t e
sleep 0.2
tm send-keys -t t Home "ab" End BSpace Enter
wait_for "Name = abki"
tm send-keys -t t Escape
wait_for "Key 27"
tm send-keys -t t C-x
wait_for "Key 24"

# A child program of ours takes the terminal and gives it back.
tm send-keys -t t c
wait_for "Child program: press a key"
tm send-keys -t t z
wait_for "Child returned 0, error 0"
[ "$(first 1)" = "┌" ] || fail "redraw after the child"

# At 80 x 25 there is no status row: the disk key shows the drive on the last row for a moment,
# then the screen's own row comes back.
tm resize-window -t t -x 80 -y 25
ox=0 oy=0
wait_for "Keys: e edit"
[ "$(first 25)" = "└" ] || fail "bottom frame at 80 x 25"
tm send-keys -t t F11
wait_for "[A: disk 1 of 2]"
[[ "$(row 25)" == *"F11: next disk in drive A"* ]] || fail "overlay: $(row 25)"
sleep 2.5
[ "$(first 25)" = "└" ] || fail "the overlay stays: $(row 25)"
[[ "$(tm display-message -p -t t '#{pane_title}')" == *"A: disk 1 of 2"* ]] || fail "title after F11"

tm send-keys -t t q
wait_for "ended-0"
cmp -s "$work/before" "$work/after" || fail "terminal settings differ after a normal end"
tm send-keys -t t "echo alive-\$((6*7))" Enter
wait_for "alive-42"

# Killed by a signal (a plain one, a hang-up, a crash): the terminal comes back as well.
tm send-keys -t t "ulimit -c 0" Enter
for sig in TERM:143 HUP:129 SEGV:139; do
  name=${sig%%:*} status=${sig##*:}
  rm -f "$work/pid" "$work/after2"
  tm send-keys -t t clear Enter
  tm send-keys -t t "sh -c 'echo \$\$ > pid; exec c/kitdemo'; s=\$?; stty -g > after2; echo killed-\$s" Enter
  wait_for "Keys: e edit"
  kill -"$name" "$(cat "$work/pid")"
  wait_for "killed-$status"
  cmp -s "$work/before" "$work/after2" || fail "terminal settings differ after SIG$name"
  tm send-keys -t t "echo alive-$name-\$((6*8))" Enter
  wait_for "alive-$name-48"
done
echo "kit tmux test passed"
