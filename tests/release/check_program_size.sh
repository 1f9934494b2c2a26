#!/usr/bin/env bash
# The release installer's program part (the file without the embedded page
# and payload, measured by scripts/size_split.py as scripts/bench-size.sh
# prints it) is at most 768 KiB, and neither the installer nor the
# uninstaller it carries links the C++ library's locale, iostreams or
# filesystem objects (their map files, beside them in the build folder).
#
# check_program_size.sh <lumora-installer.exe> <installer map> <uninstaller map>
set -uo pipefail
exe=$1
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
split=$here/scripts/size_split.py
budget=$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import size_split; print(size_split.BUDGET)' \
         "$here/scripts") || exit 1
program=$(python3 "$split" --program "$exe") || exit 1
status=0
if [ "$program" -gt "$budget" ]; then
  echo "FAIL: the program part is $program bytes, over the budget of $budget bytes (scripts/bench-size.sh shows why)"
  status=1
else
  echo "ok: the program part is $program bytes, within $budget"
fi
for map in "${@:2}"; do
  [ -f "$map" ] || { echo "FAIL: no map file $map"; status=1; continue; }
  heavy=$(python3 "$split" --cxx-parts "$map" | grep -E '^(locale|iostreams|filesystem):') || true
  if [ -n "$heavy" ]; then
    echo "FAIL: $(basename "$map") links parts of the C++ library the programs do without:"
    echo "$heavy" | sed 's/^/  /'
    status=1
  else
    echo "ok: $(basename "$map") links no locale, iostreams or filesystem objects"
  fi
done
exit $status
