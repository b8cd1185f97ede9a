#!/usr/bin/env bash
# The DOS prompt in a real terminal: zvdos without a program in a tmux pane of 80 x 25; typed
# commands go in with send-keys, the pane comes back with capture-pane. Checks dir, cd, a drive
# change, Ctrl-C on a line, a batch file that runs a program and tests its exit code, exit, and
# that the terminal is as it was. Exit 77 (skipped) without tmux.
set -u
zvdos=$1
sock="prompt-test-$$"
. "$(dirname "$0")/../../scripts/tmux_lib.sh"

mkdir -p "$work/c/ZELVANE" "$work/a"
printf 'read me\r\n' > "$work/a/README.1ST"
printf '#!/bin/sh\nprintf "tool ran with %%s\\n" "$ZVDOS_TAIL"\nexit 2\n' > "$work/c/ZELVANE/TOOL.EXE"
chmod 755 "$work/c/ZELVANE/TOOL.EXE"
printf '@echo off\r\necho Batch %%0 with %%1\r\ntool %%1\r\nif errorlevel 2 goto two\r\necho not reached\r\n:two\r\necho errorlevel two\r\n' \
  > "$work/c/ZELVANE/RUN.BAT"

start_shell 80 25
tm send-keys -t t "cd $work && clear && stty -g > before && $zvdos -d C=c -d A=a; s=\$?; stty -g > after; echo ended-\$s" Enter
wait_for 'C:\>'

tm send-keys -t t "dir" Enter
wait_for "bytes free"
pane | grep -qF " Volume in drive C has no label" || fail "dir: no volume line"
pane | grep -qF " Directory of C:\\" || fail "dir: no directory line"
pane | grep -qE "^ZELVANE      <DIR>    [0-9]{2}-[0-9]{2}-[0-9]{2} +[0-9]+:[0-9]{2}[ap]$" || fail "dir: the entry"
pane | grep -qE "^ +1 File\(s\) +[0-9]+ bytes free$" || fail "dir: the last line"

tm send-keys -t t "cd zelvane" Enter
wait_for 'C:\ZELVANE>'
tm send-keys -t t "this line is cancelled" C-c
wait_for "this line is cancelled^C"
tm send-keys -t t "a:" Enter
wait_for 'A:\>'
tm send-keys -t t "type readme.1st" Enter
wait_for "read me"
tm send-keys -t t "c:" Enter "run first" Enter
wait_for "errorlevel two"
pane | grep -qF "Batch run with first" || fail "batch parameters"
pane | grep -qF "tool ran with first" || fail "the program of the batch file"
pane | grep -qF "not reached" && fail "if errorlevel"
[ "$(pane | grep -c 'C:\\ZELVANE>')" -ge 2 ] || fail "the prompt after the batch file"

tm send-keys -t t "exit" Enter
wait_for "ended-0"
cmp -s "$work/before" "$work/after" || fail "terminal settings differ after exit"
tm send-keys -t t "echo alive-\$((6*7))" Enter
wait_for "alive-42"
echo "prompt tmux test passed"
