#!/usr/bin/env bash
# Installs Zelvane from the sample diskettes, in this terminal, into a fresh folder that plays
# drive C (with a WordPerfect 5.1 directory, C:\WP51, as the installation expects).
#
#   ./run.sh                     the real installation: you answer the questions and change the
#                                diskettes with F11 when the setup program asks for the next one
#   ./run.sh --unattended        the same installation headless, from scripts/unattended.keys
#   ./run.sh --target DIR        install into DIR (new or empty) instead of a new folder under out/
#   ./run.sh --folders           the diskettes are the folders of build/samples/disks instead of
#                                their images in build/samples/images (written by mtools)
#   ./run.sh --configure [DIR]   a configuration run of the last installation under out/ (or of
#                                DIR), with the sample font diskettes in drive A (F11 changes them)
#   ./run.sh --clean             removes the folders of earlier runs (out/drive-c-*)
#
# It ends with exit code 0 when the product was installed (or the configuration run ended), 1 when
# the installation stopped before the end, 2 for a wrong command line or target.
if [ -z "${BASH_VERSION:-}" ]; then exec bash "$0" "$@"; fi
set -euo pipefail
# A folder on the command line is where the user stands, not where this script lies.
caller=$PWD
cd "$(dirname "$0")"
root=$PWD

# The folder of the runs' drives (ZV_RUN_OUT for the tests, out/ otherwise).
out=${ZV_RUN_OUT:-out}

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; }
die() { echo "run.sh: $*" >&2; exit 2; }

mode=install
unattended=no
media=images
target=""
while [ $# -gt 0 ]; do
  case "$1" in
    --unattended) unattended=yes ;;
    --target) [ $# -ge 2 ] && [ -n "$2" ] || die "--target needs a folder"; target=$2; shift ;;
    --folders) media=folders ;;
    --configure)
      mode=configure
      if [ $# -ge 2 ] && [ "${2#-}" = "$2" ]; then target=$2; shift; fi ;;
    --clean) mode=clean ;;
    -h|--help) usage; exit 0 ;;
    *) die "unknown option $1 (see ./run.sh --help)" ;;
  esac
  shift
done
case "$target" in "" | /*) ;; *) target="$caller/$target" ;; esac

# Drive C holds an installation when the setup program's settings file is in it.
# The directories the user chose may lie deep: a DOS path of 64 characters has at most 32 levels.
settings_of() { find "$1" -maxdepth 33 -type f -iname ZELVANE.SET 2>/dev/null | sort | head -1; }
# A whole installation: the settings, the start-up batch, the read-me beside the settings, and no
# hand-off file left by the setup program (a stopped installation leaves its settings behind).
whole_installation() {
  local set_file
  set_file=$(settings_of "$1")
  [ -n "$set_file" ] &&
    [ -n "$(find "$1" -maxdepth 33 -type f -iname ZV.BAT 2>/dev/null | head -1)" ] &&
    [ -z "$(find "$1" -maxdepth 33 -type f -iname ZVOUT 2>/dev/null | head -1)" ] &&
    [ -n "$(find "$(dirname "$set_file")" -maxdepth 1 -type f -iname README.1ST | head -1)" ]
}
# The DOS name (C:\ZELVANE) of a folder below drive C's folder.
dos_dir() {
  local rel=${2#"$1"}
  rel=${rel#/}
  printf 'C:\\%s' "$(printf '%s' "$rel" | tr '/' '\\' | tr '[:lower:]' '[:upper:]')"
}

if [ "$mode" = clean ]; then
  shopt -s nullglob
  old=("$out"/drive-c-*)
  if [ ${#old[@]} -eq 0 ]; then
    echo "Nothing to remove: $out/ holds no drive-c-* folder."
    exit 0
  fi
  folders=0
  for d in "${old[@]}"; do [ ! -d "$d" ] || folders=$((folders + 1)); done
  echo "Removing $folders folder(s) and $((${#old[@]} - folders)) transcript(s) of earlier runs: ${old[*]}"
  rm -rf -- "${old[@]}"
  exit 0
fi

# Checked before anything is built or installed.
if [ "$mode" = install ] && [ -n "$target" ] && [ -e "$target" ]; then
  [ -d "$target" ] || die "--target $target is not a folder"
  set_file=$(settings_of "$target")
  if [ -n "$set_file" ]; then
    echo "run.sh: $target already holds an installation ($set_file)." >&2
    echo "  A configuration run of it:  ./run.sh --configure $target" >&2
    echo "  To install afresh, name a new folder or remove this one:  rm -rf -- '$target'" >&2
    exit 2
  fi
  if [ -n "$(find "$target" -mindepth 1 -maxdepth 1 ! -name WP51 -print -quit)" ] ||
     [ -n "$(find "$target" -mindepth 2 -maxdepth 2 -path '*/WP51/*' -print -quit 2>/dev/null)" ]; then
    echo "run.sh: $target is not empty (an earlier, unfinished installation?)." >&2
    echo "  Name a new folder, or remove this one:  rm -rf -- '$target'" >&2
    exit 2
  fi
fi
if [ "$mode" = configure ]; then
  if [ -z "$target" ]; then
    # The newest folder under out/ that holds a whole installation.
    while IFS= read -r d; do
      if [ -d "$d" ] && whole_installation "$d"; then target=$d; break; fi
    done < <(ls -1td "$out"/drive-c-* 2>/dev/null)
    [ -n "$target" ] || die "no whole installation under $out/ yet: run ./run.sh first (or name one: --configure DIR)"
  fi
  [ -d "$target" ] || die "$target is not a folder"
  [ -n "$(settings_of "$target")" ] || die "$target holds no installation (no ZELVANE.SET in it)"
fi

. scripts/deps.sh
zv_need_packages "${ZV_BUILD_PACKAGES[@]}"

# ZV_RUN_BUILD names a finished build to use as it is (the tests run this script on theirs).
build=${ZV_RUN_BUILD:-build}
if [ -z "${ZV_RUN_BUILD:-}" ]; then
  echo "Building ($build/) ..."
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "${ZV_JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null
fi
case "$build" in /*) ;; *) build="$root/$build" ;; esac
disks="$build/samples/disks"
zvdos="$build/bin/zvdos"

# Drive A: the install diskettes, or the font diskettes for a configuration run.
images="$build/samples/images"
case "$media" in
  folders)
    install_a="A=$disks/install1|$disks/install2|$disks/install3|$disks/install4"
    fonts_a="A=$disks/fonts-plain|$disks/fonts-archive|$disks/fonts-archive2" ;;
  images)
    install_a="A=$images/install1.img|$images/install2.img|$images/install3.img|$images/install4.img"
    fonts_a="A=$images/fonts-plain.img|$images/fonts-archive.img|$images/fonts-archive2.img" ;;
esac

if [ "$mode" = configure ]; then
  target=$(cd "$target" && pwd)
  set_file=$(settings_of "$target")
  program=$(dos_dir "$target" "$(dirname "$set_file")")
  echo "A configuration run of the installation in $target (drive C),"
  echo "program directory $program."
  echo "Drive A holds the sample font diskettes: plain fonts, then two archive sets."
  echo "In \"Add fonts\", F11 puts the next one in the drive (the bottom row, or the"
  echo "title, shows which one is in)."
  sleep 1
  status=0
  "$zvdos" --drive "C=$target" --drive "$fonts_a" --current "$program" "$program\\ZVSETUP.EXE" || status=$?
  exit "$status"
fi

created=no
if [ -z "$target" ]; then
  created=yes
  # A new folder per run: mkdir fails when another run took the name in the same second.
  mkdir -p "$out"
  stamp=$(date +%Y%m%d-%H%M%S)
  target="$out/drive-c-$stamp"
  n=1
  until mkdir "$target" 2>/dev/null; do
    n=$((n + 1))
    target="$out/drive-c-$stamp-$n"
  done
fi
mkdir -p "$target/WP51"
target=$(cd "$target" && pwd)

status=0
transcript=""
if [ "$unattended" = yes ]; then
  transcript="$target.transcript.txt"
  "$zvdos" --drive "C=$target" --drive "$install_a" --current A: \
      --keys scripts/unattended.keys --transcript "$transcript" A:INSTALL || status=$?
else
  echo "Starting the installer from drive A (the sample diskettes, as $media); drive C is $target"
  echo "Change diskettes with F11 when the setup program asks for the next one."
  sleep 1
  "$zvdos" --drive "C=$target" --drive "$install_a" --current A: A:INSTALL || status=$?
  echo
fi

# The programs end with exit code 0 however they end: what happened is read from drive C.
set_file=$(settings_of "$target")
batch=$(find "$target" -maxdepth 33 -type f -iname ZV.BAT 2>/dev/null | head -1)
handoff=$(find "$target" -maxdepth 33 -type f -iname ZVOUT 2>/dev/null | head -1)
left=$(find "$target" -mindepth 1 -type f | wc -l)

if [ "$status" -eq 0 ] && whole_installation "$target"; then
  program_dir=$(dirname "$set_file")
  program=$(dos_dir "$target" "$program_dir")
  echo "Zelvane was installed. Drive C is $target:"
  printf '  program directory  %-16s %s\n' "$program" "$program_dir"
  printf '  start-up batch     %-16s %s\n' "$(dos_dir "$target" "$batch")" "$batch"
  [ -z "$transcript" ] || echo "  the last screen    $transcript"
  echo "Next, the configuration run: the installed setup program, with the sample"
  echo "font diskettes in drive A for \"Add fonts\":"
  if [ "$created" = yes ]; then
    echo "  ./run.sh --configure"
  else
    echo "  ./run.sh --configure $target"
  fi
  exit 0
fi

{
  if [ "$status" -ne 0 ]; then
    echo "The installation stopped: the launcher ended with exit code $status."
  elif [ "$left" -eq 0 ]; then
    echo "The installation stopped before the setup program changed anything"
    echo "(Esc at the welcome text, Ctrl-C at a question, quit in a terminal"
    echo "too small, or a source drive other than A, where the diskettes are)."
  elif [ -z "$batch" ]; then
    echo "The installation stopped in the setup program, before the end"
    echo "(Ctrl-X and Y at a prompt, or an error it showed on the screen)."
  elif [ -n "$handoff" ]; then
    echo "The setup program finished, but the installer did not take its hand-off"
    echo "file: $handoff"
  else
    echo "The setup program finished, but the installer did not copy the read-me"
    echo "files into the program directory."
  fi
  [ -z "$transcript" ] || echo "The last screen is in $transcript"
  if [ "$left" -eq 0 ] && [ "$created" = yes ]; then
    rm -rf -- "$target"
    echo "Nothing was written to drive C; its folder is removed again:"
    echo "  $target"
  elif [ "$left" -eq 0 ]; then
    echo "Nothing was written to drive C ($target)."
  else
    echo "Left on drive C, $left file(s) in $target:"
    (cd "$target" && find . -mindepth 1 -maxdepth 2 -type d | sed 's|^\./|  |' | sort)
    echo "Remove it with:  rm -rf -- '$target'"
    echo "(or ./run.sh --clean, which removes every folder of earlier runs under out/)"
  fi
} >&2
exit 1
