#!/bin/sh
# Remakes the stored result files of the whole-run comparison from the
# ringsweep of a given build: each bundled example (examples/<name>/) runs in
# a scratch directory and its result files replace tests/data/golden/<name>/.
# Left out, as the test leaves them out: the program's standard output (it
# names the run directory) and digested lattice files (they hold the lattice
# file's inode and modification time).
#
#   tests/q5/golden/regenerate.sh <build-dir>
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/../../.." && pwd)
program=$(cd "$1" && pwd)/q-5/programs/ringsweep
if [ ! -x "$program" ]; then
  echo "$0: no program $program (build the target ringsweep first)" >&2
  exit 1
fi
skipped() {
  case "$1" in
    stdout.txt | *.digested*) return 0 ;;
    *) return 1 ;;
  esac
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for example in "$checkout"/examples/*/; do
  name=$(basename "$example")
  work="$scratch/$name"
  mkdir -p "$work"
  cp "$example"* "$work"/
  (cd "$work" && "$program" </dev/null >stdout.txt) || {
    echo "$0: the run of $name failed, see its output:" >&2
    cat "$work/stdout.txt" >&2
    exit 1
  }
  run_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  target="$checkout/tests/data/golden/$name"
  rm -rf "$target"
  mkdir -p "$target/run" "$target/work"
  for f in "$run_dir"/*; do
    base=$(basename "$f")
    skipped "$base" || cp "$f" "$target/run/"
  done
  # Files the run writes beside "input.dat" (not the example's own ones).
  for f in "$work"/*; do
    base=$(basename "$f")
    [ -f "$f" ] || continue
    [ -e "$example$base" ] && continue
    skipped "$base" || cp "$f" "$target/work/"
  done
  echo "$name: $(ls "$target/run" | wc -l) run files, $(ls "$target/work" | wc -l) working-directory files"
done
