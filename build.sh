#!/usr/bin/env bash
# One entry point for building, testing and running the system.
#   ./build.sh test   install what is missing, build with sanitizers, run every test
#   ./build.sh run    install what is missing, build, run the main job (demo network)
#   ./build.sh build  install what is missing, build the release tree only
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}

configure() { # dir, extra cmake args...
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
  fi
}

cmd=${1:-test}
shift || true
scripts/install-deps.sh

case "$cmd" in
  test)
    configure build/asan -DCMAKE_BUILD_TYPE=Debug -DVR_SANITIZE=ON
    cmake --build build/asan -j "$JOBS"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
    cd build/asan
    ctest --output-on-failure -j "$JOBS" "$@"
    ;;
  build)
    configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build/release -j "$JOBS"
    ;;
  run)
    configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build/release -j "$JOBS"
    exec scripts/demo.sh "$ROOT/build/release/bin" "$@"
    ;;
  *)
    echo "usage: $0 test|run|build [ctest or demo arguments]" >&2
    exit 2
    ;;
esac
