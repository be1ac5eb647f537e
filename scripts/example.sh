#!/usr/bin/env bash
# The whole pipeline on the bundled example server tree (examples/orva):
# builds the programs if needed (in build-example/), copies the tree into a fresh temporary directory
# mapped as drive C:, runs rostgen there, shows ROSTJOBS.BAT, runs it with
# "runbat ROSTJOBS.BAT /ND", and shows rostrim.log and a member file before and
# after. Then one direct rostrim run merges an include file into a member file.
#   scripts/example.sh              the temporary drive is removed at the end
#   scripts/example.sh --keep       the temporary drive is kept for a look around
#   scripts/example.sh --installed  the installed programs (found on PATH), nothing built
set -euo pipefail
cd "$(dirname "$0")/.."
keep=0
installed=0
for option in "$@"; do
  case "$option" in
    --keep) keep=1 ;;
    --installed) installed=1 ;;
    *) echo "usage: scripts/example.sh [--keep] [--installed]" >&2; exit 2 ;;
  esac
done
if [ "$installed" = 1 ]; then
  for program in rostrim rostgen runbat; do
    command -v "$program" >/dev/null || { echo "scripts/example.sh: $program is not installed" >&2; exit 1; }
  done
  bin=$(dirname "$(command -v runbat)")
else
  # Its own build folder, of the programs alone; the steps say so on standard
  # error, so that the example's own output stays as it is.
  step_script=example.sh
  source scripts/steps.sh
  scripts/deps.sh >&2
  jobs=$(nproc 2>/dev/null || echo 2)
  step "configuring build-example/" cmake -S . -B build-example -DROST_WERROR=ON -DBUILD_TESTING=OFF >&2
  step "building the programs in build-example/" cmake --build build-example -j "$jobs" --target rostrim rostgen runbat >&2
  bin="$PWD/build-example/bin"
fi

drive=$(mktemp -d "${TMPDIR:-/tmp}/orva-drive-XXXXXX")
if [ "$keep" = 0 ]; then trap 'rm -rf "$drive"' EXIT; fi
cp -R examples/orva/. "$drive/"
export DOS_DRIVE_C="$drive"
cd "$drive/ORVA"

# DOS text files are shown without their CR bytes.
show() { sed 's/\r$//' "$@"; }
step() { printf '\n==== %s\n' "$*"; }
# The tools' own CR LF output, shown without CR; their exit status kept.
run() {
  local status=0
  "$@" > "$drive/out.txt" || status=$?
  show "$drive/out.txt"
  rm -f "$drive/out.txt"
  echo "(exit status $status)"
}

step "Drive C: is $drive; the current directory is C:\\ORVA"
step "C:\\ORVA\\LISTS\\NEWS.LST before"
show LISTS/NEWS.LST
step "rostgen C:\\ORVA\\ORVA.CTL   (OLD.CTL is missing on purpose: exit status 1)"
run "$bin/rostgen" 'C:\ORVA\ORVA.CTL'
step "ROSTJOBS.BAT, as rostgen wrote it"
show ROSTJOBS.BAT
step "runbat ROSTJOBS.BAT /ND"
run "$bin/runbat" ROSTJOBS.BAT /ND
step "rostrim.log"
show rostrim.log
step "C:\\ORVA\\LISTS\\NEWS.LST after: header block on top, sorted by domain, repeats gone"
show LISTS/NEWS.LST
step "C:\\ORVA\\LISTS\\NEWS.bak: the member file as it was"
show LISTS/NEWS.bak
step "C:\\ORVA\\LISTS\\CLUB.LST after: the closed list keeps its header"
show LISTS/CLUB.LST
step "C:\\ORVA\\LISTS\\STAFF.LST after: \"+\" addresses first, the others indented by one blank"
show LISTS/STAFF.LST
step "rostrim /ND C:\\ORVA\\LISTS\\NEWS.LST C:\\ORVA\\LISTS\\JOINERS.LST   (an include file merged in)"
run "$bin/rostrim" /ND 'C:\ORVA\LISTS\NEWS.LST' 'C:\ORVA\LISTS\JOINERS.LST'
show LISTS/NEWS.LST
[ "$keep" = 1 ] && step "Kept: $drive"
exit 0
