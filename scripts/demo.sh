#!/usr/bin/env bash
# The system's main job on one machine: for now it lists the programs that exist and
# their versions. It grows into a server with agents on loopback addresses.
set -euo pipefail
BIN=${1:?usage: demo.sh BIN_DIR}
echo "Built programs in $BIN:"
for p in "$BIN"/*; do
  [ -x "$p" ] || continue
  case "$(basename "$p")" in *_test|*_tests|bench_*) continue ;; esac
  printf '  %-16s %s\n' "$(basename "$p")" "$("$p" --version 2>/dev/null | head -n1 || true)"
done
