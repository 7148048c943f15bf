#!/bin/sh
# The desktop face looks every window procedure up by name when first used;
# none may be bound at load time, or a missing one would stop the program
# before it starts. Fails when korvane.exe imports any of them. NAMES is the
# list of those procedures that the build makes from the one the code uses.
set -eu
objdump=${1:?objdump}
exe=${2:?korvane.exe}
names_file=${3:?NAMES}
names=$(cat "$names_file")
[ -n "$names" ] || { echo "no procedure names in $names_file"; exit 1; }
imports=$("$objdump" -p "$exe")
echo "$imports" | grep -q "DLL Name" || { echo "no import table read from $exe"; exit 1; }
found=0
for p in $names; do
  if echo "$imports" | grep -Eq "^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+$p\$"; then
    echo "imported at build time: $p"
    found=1
  fi
done
exit $found
