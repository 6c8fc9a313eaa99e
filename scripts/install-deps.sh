#!/usr/bin/env bash
# Installs every package that building, testing and running the system needs, from
# Debian's archive. Idempotent and non-interactive: it only calls apt-get when a
# package is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # libraries the code calls
  zlib1g-dev libexpat1-dev libasio-dev libldap2-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 python3-aiosmtpd slapd ldap-utils openssl libssl-dev
  iproute2 procps psmisc
  # the report PDFs read back (pdfinfo, pdftotext, pdftoppm)
  poppler-utils
  # the console's screenshots under a virtual display
  xvfb xauth
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# On a fresh machine another apt (the system's own updates) often holds the
# package manager's lock: apt waits for it, up to 10 minutes, instead of failing.
LOCK_WAIT_SECONDS=600
APT_OPTIONS=(-o "DPkg::Lock::Timeout=${LOCK_WAIT_SECONDS}")
echo "install-deps: if another apt or dpkg is running, waiting up to $((LOCK_WAIT_SECONDS / 60)) minutes for its lock"
# slapd asks questions on install; preseed it so the install never waits.
echo "slapd slapd/no_configuration boolean true" | $SUDO debconf-set-selections || true
$SUDO apt-get "${APT_OPTIONS[@]}" update -qq
$SUDO apt-get "${APT_OPTIONS[@]}" install -y -qq --no-install-recommends "${missing[@]}"
