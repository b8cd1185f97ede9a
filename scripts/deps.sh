# Sourced by run.sh and test.sh: makes sure the Debian packages the build needs are there.
# As root it installs what is missing (apt-get update first); otherwise it prints the line to run.
zv_need_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update && apt-get install -y --no-install-recommends "${missing[@]}" || {
      echo "error: could not install ${missing[*]}" >&2
      return 1
    }
  else
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
}

# mtools writes the sample diskettes as images.
ZV_BUILD_PACKAGES=(g++ cmake make libgtest-dev libncurses-dev mtools)
# What ./test.sh needs besides: tmux for the real-terminal tests, zip, unzip and 7zip (7zz) for
# the archive checks, clang with its run-time libraries for the fuzz targets, dosfstools and
# mtools for the diskette image tests.
ZV_TEST_PACKAGES=(tmux unzip zip 7zip clang libclang-rt-14-dev dosfstools mtools)
