#!/usr/bin/env bash
# Installs what the build needs (Debian packages) and builds the project.
# Sourced by ./run and ./test.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TOLVANE_BUILD_DIR:-$ROOT/build}"

PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-multimedia-dev qt6-svg-dev libqt6svg6
  libavformat-dev libavcodec-dev libavutil-dev
  libtag1-dev nlohmann-json3-dev libicu-dev libfontconfig-dev zlib1g-dev
  libgtest-dev libgmock-dev python3
  # The tests read the ID3 tags of the MP3 books back with mutagen as well.
  python3-mutagen
  ffmpeg desktop-file-utils appstream
  # Built books are read back by another reader than ffprobe in the tests.
  mediainfo
  # ... and by exiftool, which reads the tags its own way.
  libimage-exiftool-perl
  # Per-chapter MP3s are read back with id3lib (id3v2 -l), a reader of ID3v2.3 alone.
  id3v2
  # The edit tests meet the free room another tagger leaves inside the moov.
  atomicparsley
  dbus-daemon
  xvfb xauth openbox libxtst-dev libxcb1-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  libgstreamer1.0-dev pulseaudio
  qt6-image-formats-plugins qt6-translations-l10n
  fonts-noto-cjk
  # Debian's own default font, as every desktop has it: without it fontconfig
  # may settle for another font set below, and the windows' sizes follow.
  fonts-dejavu-core
  # More than one font set, as a desktop has them (these come with an image
  # tool's recommends): layouts and the fixed-pitch choice must hold for them.
  fonts-noto-mono fonts-urw-base35 gsfonts fonts-droid-fallback
)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

build() {
  # In CI (the CI variable set) warnings are errors.
  local werror=()
  if [ -n "${CI:-}" ]; then werror=(-DTOLVANE_WERROR=ON); fi
  if [ ! -f "$BUILD_DIR/build.ninja" ] || ((${#werror[@]})); then
    # -O1 without debug info keeps a clean build on two cores short.
    # shellcheck disable=SC2086 # extra arguments are words on purpose
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
      "${werror[@]}" ${TOLVANE_CMAKE_ARGS:-}
  fi
  cmake --build "$BUILD_DIR" --parallel "$(nproc)"
}
