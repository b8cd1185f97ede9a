#!/usr/bin/env bash
# ./run.sh as a user meets it, in a tmux pane: what it says and its exit code after an
# installation quit in a terminal too small, stopped at the welcome (Esc), at the drive question
# (b, Ctrl-C), at the second diskette (Ctrl-X and Y), after a whole installation (in a larger
# terminal, the screen centred), and for a target that already holds one. Also: an unknown
# terminal type ends with exit code 6, two runs at once get folders of their own, --clean.
#   scripts/run_tmux_test.sh BUILD_DIR       (exit 77, skipped, without tmux)
set -u
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
sock="run-test-$$" pane_flags=-J wait_tenths=200
. "$root/scripts/tmux_lib.sh"
# Starts ./run.sh with the arguments in a cleared pane; `ended N` waits for its exit code.
run() {
  tm send-keys -t t clear Enter
  sleep 0.2
  tm send-keys -t t "ZV_RUN_BUILD=$build ./run.sh $*; echo run-ended-\$?" Enter
}
ended() { wait_for "run-ended-$1"; }
welcome() { wait_for "Press [ENTER] to continue, [Esc] to quit"; }

start_shell 80 25 "$root"

# Too small a terminal: Esc asks whether to quit, and y ends the run.
tm resize-window -t t -x 70 -y 20
run --target "$work/small"
wait_for "needs a terminal of 80 x 25 characters"
tm send-keys -t t Escape
wait_for "Quit the program now? [Y/N]"
tm send-keys -t t y
ended 1
wait_for "Nothing was written to drive C"
tm resize-window -t t -x 80 -y 25

# Esc at the welcome: nothing written, exit 1.
run --target "$work/esc"
welcome
tm send-keys -t t Escape
ended 1
wait_for "stopped before the setup program changed anything"
wait_for "Nothing was written to drive C"

# Answer b: there is no drive B.
run --target "$work/b"
welcome
tm send-keys -t t Enter
wait_for "Enter the SOURCE drive"
tm send-keys -t t b Enter
ended 1
wait_for "stopped before the setup program changed anything"

# Ctrl-C at the drive question ends the installer as DOS does.
run --target "$work/ctrlc"
welcome
tm send-keys -t t Enter
wait_for "Enter the SOURCE drive"
tm send-keys -t t a C-c
ended 1
wait_for "[A:/B:] : a^C"

# To the second diskette, then Ctrl-X and Y: what was restored stays, and run.sh says so.
to_disk2() {
  welcome
  tm send-keys -t t Enter
  wait_for "Enter the SOURCE drive"
  tm send-keys -t t a Enter
  wait_for "Monitor: Color"
  tm send-keys -t t Enter
  wait_for "WordPerfect Version: 5.1"
  tm send-keys -t t Enter
  wait_for "Zelvane program      [C:\\ZELVANE]"
  tm send-keys -t t Escape
  wait_for "Insert disk 2 of ZELVANE in drive A"
}
run --target "$work/ctrlx"
to_disk2
tm send-keys -t t C-x
wait_for "Do you want to abort installation [Y/N]?"
tm send-keys -t t y
ended 1
wait_for "stopped in the setup program, before the end"
wait_for "Left on drive C"
wait_for "Remove it with:  rm -rf -- '$work/ctrlx'"
[ -d "$work/ctrlx/ZELVANE" ] || fail "nothing was left by the stopped installation"

# The whole installation in a larger terminal: the screen stands in the middle.
tm resize-window -t t -x 120 -y 40
run --target "$work/whole"
to_disk2
line=$(pane | grep -F "Insert disk 2 of ZELVANE in drive A")
[ "${line:0:20}" = "                    " ] || fail "the screen is not centred: $line"
for n in 2 3 4; do
  wait_for "Insert disk $n of ZELVANE in drive A"
  wait_for "A: disk $((n - 1)) of 4"
  tm send-keys -t t F11
  wait_for "A: disk $n of 4"
  tm send-keys -t t Space
done
wait_for "Select printer type"
tm send-keys -t t Enter
wait_for "Select destination port"
tm send-keys -t t Enter
wait_for "Install second printer[Y/N]"
tm send-keys -t t n
wait_for "Select appropriate screen type"
tm send-keys -t t Enter
wait_for "This completes the initial installation of Zelvane."
tm send-keys -t t Enter
ended 0
wait_for "Zelvane was installed. Drive C is $work/whole"
wait_for "./run.sh --configure $work/whole"
[ -f "$work/whole/WP51/ZV.BAT" ] || fail "no ZV.BAT"

# A target that already holds an installation is refused before anything starts.
run --target "$work/whole"
ended 2
wait_for "already holds an installation"

# An unknown terminal type: the programs' own exit code, not the leak checker's.
tm send-keys -t t clear Enter
tm send-keys -t t "TERM=no-such-terminal $build/bin/zvdos --drive C=$work/esc --drive A=$build/samples/disks/install1 --current A: A:INSTALL; echo term-ended-\$?" Enter
wait_for "term-ended-6"
# Two runs started together (mostly in the same second) get folders of their own, and --configure finds the newest.
mkdir -p "$work/out"
(ZV_RUN_OUT="$work/out" ZV_RUN_BUILD="$build" "$root/run.sh" --unattended >"$work/one" 2>&1; echo $? >>"$work/one") &
(ZV_RUN_OUT="$work/out" ZV_RUN_BUILD="$build" "$root/run.sh" --unattended >"$work/two" 2>&1; echo $? >>"$work/two") &
wait
[ "$(tail -1 "$work/one")" = 0 ] && [ "$(tail -1 "$work/two")" = 0 ] || { cat "$work/one" "$work/two"; fail "a run of two at once failed"; }
n=$(find "$work/out" -mindepth 2 -maxdepth 3 -name ZELVANE.SET | wc -l)
[ "$n" = 2 ] || { ls -R "$work/out"; fail "two runs at once: $n installations"; }
grep -q '^  ./run.sh --configure$' "$work/one" || fail "no configuration command: $(cat "$work/one")"
# A relative --target is below the caller's folder, not the script's.
(cd "$work" && ZV_RUN_BUILD="$build" "$root/run.sh" --unattended --target rel >"$work/rel.log" 2>&1) ||
  fail "relative --target: $(cat "$work/rel.log")"
[ -f "$work/rel/WP51/ZV.BAT" ] && [ ! -e "$root/rel" ] || fail "relative --target went elsewhere"
# A whole installation whose directories lie deep is one too.
deep="$work/deep-out/drive-c-20000101-000000"
mkdir -p "$deep/A/B/C" && cp -r "$work/whole/WP51" "$deep/A/B/C/" && cp -r "$work/whole/ZELVANE" "$deep/A/B/C/"
ZV_RUN_OUT="$work/deep-out" ZV_RUN_BUILD="$build" "$root/run.sh" --configure </dev/null >"$work/deep" 2>&1
grep -qF 'program directory C:\A\B\C\ZELVANE.' "$work/deep" || fail "--configure missed a deep installation: $(cat "$work/deep")"
# A stopped installation keeps its settings but is no installation to configure.
only_stopped="$work/stopped-only"
mkdir -p "$only_stopped"
cp -r "$work/ctrlx" "$only_stopped/drive-c-20000101-000000"
ZV_RUN_OUT="$only_stopped" ZV_RUN_BUILD="$build" "$root/run.sh" --configure >"$work/cfg" 2>&1
[ $? = 2 ] && grep -q "no whole installation" "$work/cfg" || fail "--configure took a stopped installation: $(cat "$work/cfg")"
ZV_RUN_OUT="$work/out" "$root/run.sh" --clean | grep -q "Removing 2 folder(s) and 2 transcript(s)" || fail "--clean"
[ -z "$(ls -A "$work/out")" ] || fail "--clean left $(ls "$work/out")"
echo "run.sh tmux test passed"
