#!/usr/bin/env bash
# scripts/install-deps.sh on a machine where another apt holds the package
# manager's lock: stand-ins for dpkg-query, id, debconf-set-selections and
# apt-get record what the script asks; the apt-get stand-in fails as apt does
# when asked without a lock time-out, and succeeds when asked to wait.
# Usage: install_deps_lock_test.sh PATH/TO/install-deps.sh
set -euo pipefail
script=${1:?usage: install_deps_lock_test.sh install-deps.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat > "$work/bin/id" <<'STUB'
#!/bin/sh
echo 0
STUB
cat > "$work/bin/debconf-set-selections" <<'STUB'
#!/bin/sh
cat > /dev/null
STUB
cat > "$work/bin/apt-get" <<STUB
#!/bin/sh
echo "\$*" >> "$work/apt.log"
case " \$* " in
  *" DPkg::Lock::Timeout=600 "*) exit 0 ;;
esac
echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 1234 (apt)" >&2
exit 100
STUB
chmod +x "$work/bin/"*

failures=0
check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

set +e
out=$(PATH="$work/bin:$PATH" bash "$script" 2>&1)
rc=$?
set -e
echo "$out"
check "the script succeeds once apt may wait" test "$rc" -eq 0
check "it says that it waits, and how long" grep -q "waiting up to 10 minutes for its lock" <<< "$out"
check "apt-get was called for update and install" test "$(wc -l < "$work/apt.log")" -eq 2
check "every apt-get call waits for the lock" test "$(grep -c -- '-o DPkg::Lock::Timeout=600' "$work/apt.log")" -eq 2
check "the update comes first" grep -q "update" <(head -1 "$work/apt.log")
check "the install names the missing packages" grep -q "install -y .*cmake" <(tail -1 "$work/apt.log")
exit $((failures > 0))
