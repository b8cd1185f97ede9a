# Set-up shared by the tmux tests; sourced after `sock` (the tmux server's name) is set.
# Optional before it: pane_flags (for capture-pane, e.g. -J), wait_tenths (wait_for's limit in
# tenths of a second, 100 unless set). Exits 77 (skipped) without tmux.
command -v tmux >/dev/null 2>&1 || { echo "tmux is not installed: skipped"; exit 77; }
export LANG=C.UTF-8 LC_ALL=C.UTF-8

work=$(mktemp -d)
tm() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() { tm kill-server >/dev/null 2>&1; sleep 0.2; rm -rf "$work" 2>/dev/null; }
trap cleanup EXIT

# shellcheck disable=SC2086  # the flags are words of their own
pane() { tm capture-pane -p ${pane_flags:-} -t t; }
fail() {
  echo "FAIL: $*"
  echo "--- pane ---"
  pane 2>/dev/null
  exit 1
}
# Waits until the pane shows the text.
wait_for() {
  local i
  for i in $(seq 1 "${wait_tenths:-100}"); do
    pane | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed: $1"
}
# A clean shell in a pane of W x H (in DIR if given), ready when it shows its prompt.
start_shell() {
  local at=()
  [ $# -ge 3 ] && at=(-c "$3")
  tm new-session -d -s t -x "$1" -y "$2" "${at[@]}" \
    "env -i HOME=$work PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=tmux-256color PS1='ready> ' bash --norc --noprofile" \
    || fail "cannot start tmux"
  wait_for "ready>"
}
