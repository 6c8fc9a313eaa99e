#!/bin/sh
# The test directory of the network-discovery scenarios: a slapd of its own in a
# folder, with a small schema (a "computer" class with "name" and
# "operatingSystem") and two naming contexts:
#   dc=vr,dc=test      ou=Computers: ws01, ws02, srv01
#   dc=branch,dc=test  ou=Computers: br01
#
#   directory.sh FOLDER ADDR PORT
# makes FOLDER (config, schema, fixture LDIF, an mdb database loaded with
# slapadd) and runs slapd in the foreground on ldap://ADDR:PORT until it is
# stopped (its process id is this script's: slapd replaces the shell). Use an
# address of 127.0.0.0/8 other than 127.0.0.1. A server finds it through
# libldap's configuration, e.g. LDAPURI=ldap://ADDR:PORT.
set -eu
if [ $# -ne 3 ]; then
  echo "usage: $0 FOLDER ADDR PORT" >&2
  exit 2
fi
dir=$1 addr=$2 port=$3
SLAPD=${SLAPD:-/usr/sbin/slapd}
SLAPADD=${SLAPADD:-/usr/sbin/slapadd}
SCHEMA_DIR=${SCHEMA_DIR:-/etc/ldap/schema}
MODULE_DIR=${MODULE_DIR:-/usr/lib/ldap}

mkdir -p "$dir/vr" "$dir/branch"
dir=$(cd "$dir" && pwd)

# Object identifiers below the 2.25 arc (UUID-derived, needs no registration).
cat > "$dir/computer.schema" <<'EOF'
attributetype ( 2.25.163907213390873302561617374212146341341.1.1
  NAME 'operatingSystem'
  EQUALITY caseIgnoreMatch
  SUBSTR caseIgnoreSubstringsMatch
  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{254}
  SINGLE-VALUE )
objectclass ( 2.25.163907213390873302561617374212146341341.2.1
  NAME 'computer'
  SUP top STRUCTURAL
  MUST ( cn $ name )
  MAY operatingSystem )
EOF

cat > "$dir/slapd.conf" <<EOF
include $SCHEMA_DIR/core.schema
include $dir/computer.schema
pidfile $dir/slapd.pid
argsfile $dir/slapd.args
modulepath $MODULE_DIR
moduleload back_mdb
access to * by * read

database mdb
suffix "dc=vr,dc=test"
directory $dir/vr
maxsize 16777216

database mdb
suffix "dc=branch,dc=test"
directory $dir/branch
maxsize 16777216
EOF

computer() { # cn os suffix
  printf 'dn: cn=%s,ou=Computers,%s\nobjectClass: computer\ncn: %s\nname: %s\noperatingSystem: %s\n\n' \
    "$1" "$3" "$1" "$1" "$2"
}
base() { # dc suffix
  printf 'dn: %s\nobjectClass: dcObject\nobjectClass: organization\ndc: %s\no: %s\n\n' "$2" "$1" "$1"
  printf 'dn: ou=Computers,%s\nobjectClass: organizationalUnit\nou: Computers\n\n' "$2"
}
{
  base vr "dc=vr,dc=test"
  computer ws01 "Linux Workstation 12" "dc=vr,dc=test"
  computer ws02 "Linux Workstation 11" "dc=vr,dc=test"
  computer srv01 "Linux Server 12" "dc=vr,dc=test"
} > "$dir/vr.ldif"
{
  base branch "dc=branch,dc=test"
  computer br01 "Linux Workstation 12" "dc=branch,dc=test"
} > "$dir/branch.ldif"

if [ ! -f "$dir/vr/data.mdb" ]; then
  "$SLAPADD" -q -f "$dir/slapd.conf" -b "dc=vr,dc=test" -l "$dir/vr.ldif"
  "$SLAPADD" -q -f "$dir/slapd.conf" -b "dc=branch,dc=test" -l "$dir/branch.ldif"
fi
exec "$SLAPD" -h "ldap://$addr:$port/" -f "$dir/slapd.conf" -d 0
