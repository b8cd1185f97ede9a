#!/usr/bin/env bash
# Installs Zelvane from the sample diskettes, in this terminal, into a fresh folder that plays
# drive C (with a WordPerfect 5.1 directory, C:\WP51, as the installation expects).
#
#   ./run.sh                  the real installation: you answer the questions and change the
#                             diskettes with F11 when the setup program asks for the next one
#   ./run.sh --unattended     the same installation headless, from scripts/unattended.keys
#   ./run.sh --target DIR     install into DIR instead of a new folder under out/
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
zv_need_packages "${ZV_BUILD_PACKAGES[@]}"

unattended=no
target=""
while [ $# -gt 0 ]; do
  case "$1" in
    --unattended) unattended=yes ;;
    --target) target="${2:?--target needs a folder}"; shift ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1 (see ./run.sh --help)" >&2; exit 2 ;;
  esac
  shift
done

build=build
echo "Building (build/) ..."
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

disks="$PWD/$build/samples/disks"
[ -n "$target" ] || target="$PWD/out/drive-c-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$target/WP51"
target="$(cd "$target" && pwd)"
drive_a="A=$disks/install1|$disks/install2|$disks/install3|$disks/install4"

if [ "$unattended" = yes ]; then
  transcript="$target.transcript.txt"
  status=0
  "$build/bin/zvdos" --drive "C=$target" --drive "$drive_a" --current A: \
      --keys scripts/unattended.keys --transcript "$transcript" A:INSTALL || status=$?
  if [ "$status" -ne 0 ]; then
    echo "The unattended installation stopped (exit code $status); the screen is in $transcript" >&2
    exit "$status"
  fi
  echo "Zelvane was installed into $target (drive C):"
  echo "  program directory  $target/ZELVANE"
  echo "  fonts              $target/PFONTS"
  echo "  WordPerfect files  $target/WP51 (zv.bat, SELECTZV.WPM, TEST.ZV)"
  echo "The last screen is in $transcript"
else
  echo "Starting the installer from drive A (the sample diskettes); drive C is $target"
  echo "Change diskettes with F11 when the setup program asks for the next one."
  sleep 1
  "$build/bin/zvdos" --drive "C=$target" --drive "$drive_a" --current A: A:INSTALL
  echo
  echo "Zelvane was installed into $target (drive C)."
fi
