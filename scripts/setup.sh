#!/bin/sh
# Installs the Debian packages the build and the tests use. Idempotent:
# quiet and quick when everything is already there. `setup.sh --peers` also
# installs the peer libraries of the opt-in comparison benchmarks
# (-DQV_BENCH_EMBREE=ON, -DQV_BENCH_OPENVDB=ON, -DQV_BENCH_CGAL=ON,
# -DQV_BENCH_MESHOPT=ON, -DQV_BENCH_SIMPLIFIERS=ON, -DQV_BENCH_OPEN3D=ON);
# neither the build nor the tests need them. zenity is not for the build:
# the desktop program shows its file dialogs with it.
set -eu

PKGS="cmake ninja-build g++ clang ccache pkg-config
libgtest-dev libgmock-dev libbenchmark-dev
nlohmann-json3-dev libzip-dev libpng-dev libstb-dev libssl-dev
libtbb-dev libeigen3-dev libnanoflann-dev libfmt-dev libspdlog-dev
libcli11-dev libhowardhinnant-date-dev libfreetype-dev libglu1-mesa-dev
b3sum assimp-utils admesh tidy python3 python3-jsonschema python3-numpy python3-icalendar pngcheck
clang-16 libclang-rt-16-dev
zlib1g-dev unzip
libsodium-dev libcurl4-openssl-dev libsecret-1-dev
gnome-keyring dbus libsecret-tools python3-cryptography python3-jwt curl
minisign openssl libsdbus-c++-dev
libimgui-dev libglfw3-dev libegl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri
xvfb xdotool imagemagick glslang-tools
zenity"

PEER_PKGS="libembree-dev libopenvdb-dev libboost-dev libcgal-dev libmeshoptimizer-dev libopen3d-dev"
if [ "${1:-}" = "--peers" ]; then PKGS="$PKGS $PEER_PKGS"; fi

# Node.js and npm run the MCP client test against the official SDK. Some
# machines have Node.js from elsewhere with its own npm: only install when
# npm is missing altogether.
NODE_PKGS=""
command -v npm >/dev/null 2>&1 || NODE_PKGS="nodejs npm"

missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
missing="$missing $NODE_PKGS"
[ -z "$(echo $missing)" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
