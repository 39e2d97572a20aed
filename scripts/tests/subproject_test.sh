#!/usr/bin/env bash
# The tree as a subproject: an outer project that adds it with add_subdirectory configures, and every include
# folder the tree's targets name exists (a folder named from the outer project's source folder would not).
#
#   subproject_test.sh <tree> [cmake generator]
set -uo pipefail
tree=$(cd "$1" && pwd)
generator=${2:-Ninja}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/outer"
cat >"$work/outer/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(outer LANGUAGES C CXX)
add_subdirectory("$tree" ulmaric)
EOF

if ! cmake -S "$work/outer" -B "$work/build" -G "$generator" -DBUILD_TESTING=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  >"$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  echo "FAILED: the outer project does not configure" >&2
  exit 1
fi

commands="$work/build/compile_commands.json"
if [ ! -s "$commands" ]; then
  echo "FAILED: no compile commands were written" >&2
  exit 1
fi
missing=$(jq -r '.[].command' "$commands" | grep -oE '(^| )-(I|isystem) ?[^ ]+' | sed -E 's/^ ?-(I|isystem) ?//' |
  sort -u | while read -r folder; do [ -d "$folder" ] || echo "$folder"; done)
if [ -n "$missing" ]; then
  echo "FAILED: include folders that do not exist:" >&2
  echo "$missing" >&2
  exit 1
fi
echo "the tree configures as a subproject"
