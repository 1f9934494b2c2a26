#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own.
# The layers, bottom up: base <- platform <- installer; shell beside the
# engine (base and platform only); the application layer (app/ and the
# root's main and resources) joins them all. product/ and tools/ build on
# the engine; tests and benchmarks may include anything.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

allowed() {
  case $1 in
    base) echo "base" ;;
    platform) echo "base platform" ;;
    installer) echo "base platform installer" ;;
    shell) echo "base platform shell" ;;
    product) echo "base platform installer product" ;;
    tools) echo "base platform installer tools" ;;
    app | root) echo "base platform installer shell app root" ;;
    *) echo "*" ;;
  esac
}

# The layer of a project header or source file, from its folder.
layer_of() {
  case $1 in
    */*) echo "${1%%/*}" ;;
    *) echo root ;;
  esac
}

bad=0
checked=0
while IFS= read -r file; do
  from=$(layer_of "$file")
  ok=$(allowed "$from")
  [ "$ok" = "*" ] && continue
  checked=$((checked + 1))
  while IFS=: read -r line header; do
    # Only the project's own headers: a folder of this tree, or a file at its root.
    if [[ $header == */* ]]; then
      [ -d "${header%%/*}" ] || continue
    else
      [ -f "$header" ] || continue
    fi
    to=$(layer_of "$header")
    if [[ " $ok " != *" $to "* ]]; then
      echo "$file:$line: includes \"$header\" from the $to layer, above $from"
      bad=$((bad + 1))
    fi
  done < <(grep -n -o -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' "$file" | sed -E 's/^([0-9]+):.*"([^"]+)"/\1:\2/')
done < <(git ls-files -- '*.h' '*.hpp' '*.cpp' '*.cc' '*.c' | grep -v -E '^(frontend|tests|bench|build)/')

if [ "$bad" -ne 0 ]; then
  echo "layers: $bad include(s) reach upward in $checked files"
  exit 1
fi
echo "layers: $checked files include only their own layer and those below"
