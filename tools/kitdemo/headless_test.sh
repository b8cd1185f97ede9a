#!/usr/bin/env bash
# The kit headless through a whole run: kitdemo driven by a key script, starting itself as a child
# that shares the screen, the keyboard buffer and the place in the script; failures in the child
# stop the parent with the child's code.
set -u
demo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c"
cp "$demo" "$work/c/kitdemo"

fail() { echo "FAIL: $*"; for f in "$work"/err "$work"/out.txt; do echo "--- $f"; cat "$f" 2>/dev/null; done; exit 1; }

# Runs the demo with the key script given on standard input; sets rc. The child writes as a
# console from where the parent left the cursor (behind "Name = abc" in the box).
run() {
  cat > "$work/keys.txt"
  rm -f "$work/out.txt"
  printf 'drive.C = c\ncurrent = C\nkeys = keys.txt\ntranscript = out.txt\n%s\n' "${1:-}" > "$work/session"
  (cd "$work" && ZVDOS_SESSION="$work/session" ZVDOS_PROGRAM='C:\KITDEMO' timeout 20 c/kitdemo) \
    > "$work/stdout" 2> "$work/err"
  rc=$?
}

run <<'EOS'
expect at 6 12 "Frames"
e
Ctrl-Y "abc" Enter
expect "Name = ABC"
c
ahead "w"
expect at 10 22 "Child program: press a key"
expect at 11 1 "Child got key 119"
expect "Child returned 0, error 0"
c
expect "Child program: press a key"
z
expect "Child got key 122"
q
EOS
# The editor turns letters into capitals only when asked; the demo does not ask.
[ $rc = 3 ] && grep -q 'keys.txt:4: expected "Name = ABC"' "$work/err" || fail "a failed expectation: rc $rc"

sed -i 's/Name = ABC/Name = abc/' "$work/keys.txt"
cp "$work/keys.txt" "$work/keys.ok"
run < "$work/keys.ok"
[ $rc = 0 ] || fail "a good run ended with $rc"
[ "$(wc -l < "$work/out.txt")" = 25 ] || fail "the transcript is not the final screen"
# Run again on the session the first run left behind: it starts afresh (script from the top).
grep -q '^kit.script.pos' "$work/session" || fail "the run left no script position in the session"
(cd "$work" && ZVDOS_SESSION="$work/session" ZVDOS_PROGRAM='C:\KITDEMO' timeout 20 c/kitdemo) \
  > "$work/stdout" 2> "$work/err" || fail "a second run on the same session: $?"

# Every screen at each key wait, then the final one.
run "transcript.every = yes" < "$work/keys.ok"
[ $rc = 0 ] || fail "with every screen: $rc"
grep -q -- '--- key wait 1, next key "e" (line 2) ---' "$work/out.txt" || fail "no first screen"
grep -q -- '--- final screen, exit code 0 ---' "$work/out.txt" || fail "no final screen"
grep -q 'Child program: press a key' "$work/out.txt" || fail "the child's screens are missing"

# A failure inside the child stops the parent with the same code and message.
run <<'EOS'
c
expect "Nowhere"
z
q
EOS
[ $rc = 3 ] || fail "child failure: rc $rc"
grep -q 'keys.txt:2: expected "Nowhere" on the screen' "$work/err" || fail "child failure message"
grep -q 'FAILED: keys.txt:2' "$work/out.txt" || fail "child failure in the transcript"

# The script runs out inside the child.
run <<'EOS'
c
EOS
[ $rc = 4 ] && grep -q 'ran out' "$work/err" || fail "ran out in the child: rc $rc"

# A bad script stops the program before it starts.
run <<'EOS'
Entr
EOS
[ $rc = 5 ] && grep -q 'keys.txt:1: unknown key' "$work/err" || fail "bad script: rc $rc"
# A key script that is missing, or a folder, stops the program with a clear error.
for keys in missing.txt c; do
  printf 'drive.C = c\nkeys = %s\n' "$keys" > "$work/session"
  (cd "$work" && ZVDOS_SESSION="$work/session" timeout 20 c/kitdemo) > "$work/stdout" 2> "$work/err"
  rc=$?
  [ $rc = 5 ] && grep -q "key script $work/$keys" "$work/err" || fail "key script $keys: rc $rc"
done
echo "kit headless test passed"
