#!/usr/bin/env bash
# One entry point for building, testing and running the system.
#   ./build.sh test   install what is missing, build with sanitizers, run every test
#   ./build.sh run    install what is missing, build, run the main job (demo network)
#   ./build.sh build  install what is missing, build the release tree only
#   ./build.sh fuzz [SECONDS]  build the fuzz targets with clang (build/fuzz) and run
#                     each over its seed corpus for SECONDS (default 60)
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
    # Line tables are what the sanitizers' reports need; the full debug
    # information of every test program would take the build a good deal longer.
    configure build/asan -DCMAKE_BUILD_TYPE=Debug -DVR_SANITIZE=ON \
      -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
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
  fuzz)
    SECONDS_EACH=${1:-60}
    CC=clang CXX=clang++ configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVR_FUZZ=ON \
      -DVR_SANITIZE=ON -DVR_BUILD_CONSOLE=OFF -DVR_BUILD_BENCH=OFF
    cmake -S "$ROOT" -B build/fuzz >/dev/null   # refresh the target list
    mapfile -t targets < <(grep = build/fuzz/fuzz_targets.txt)
    cmake --build build/fuzz -j "$JOBS" --target "${targets[@]%%=*}"
    failed=0
    for entry in "${targets[@]}"; do
      name=${entry%%=*} seeds=${entry#*=}
      work=build/fuzz/corpus/$name
      mkdir -p "$work" "$seeds"
      log=build/fuzz/$name.log
      if build/fuzz/bin/"$name" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
           -artifact_prefix=build/fuzz/"$name"- "$work" "$seeds" >"$log" 2>&1; then
        result=ok
      else
        result=CRASH; failed=1
      fi
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
      echo "$name: ${runs:-?} runs in ${SECONDS_EACH} s, $result (log $log)"
    done
    exit $failed
    ;;
  *)
    echo "usage: $0 test|run|build|fuzz [ctest or demo arguments | seconds]" >&2
    exit 2
    ;;
esac
