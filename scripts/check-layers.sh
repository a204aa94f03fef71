#!/usr/bin/env bash
# Fails on an include that points up a layer. The order is the NIMBIC_LAYERS
# list of src/CMakeLists.txt (lowest first; the command-line tool sits above
# them all). Every file of src/<layer>/ and include/nimbic/<layer>/ may
# include "<L>/..." and <nimbic/<L>/...> only for its own layer and those
# below it. Prints each offending line as file:line: text.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

layers=$(awk '/^set\(NIMBIC_LAYERS/{on=1; next} on{ if ($0 ~ /\)/) { sub(/\).*/, ""); print; exit } print }' src/CMakeLists.txt | tr -s ' \n' ' ')
layers="$layers tools"
declare -A rank
i=0
for l in $layers; do rank[$l]=$i; i=$((i + 1)); done

bad=0
for layer in $layers; do
  for dir in "src/$layer" "include/nimbic/$layer"; do
    [ -d "$dir" ] || continue
    while IFS= read -r hit; do
      file=${hit%%:*}
      rest=${hit#*:}
      line=${rest%%:*}
      text=${rest#*:}
      # Quoted includes name a layer's private headers; angle brackets only
      # count under nimbic/ (<net/if.h> is the system's).
      if [[ $text =~ \#[[:space:]]*include[[:space:]]*\"([a-z_]+)/ ]]; then
        target=${BASH_REMATCH[1]}
      elif [[ $text =~ \#[[:space:]]*include[[:space:]]*\<nimbic/([a-z_]+)/ ]]; then
        target=${BASH_REMATCH[1]}
      else
        continue
      fi
      [ -n "${rank[$target]+x}" ] || continue
      if [ "${rank[$target]}" -gt "${rank[$layer]}" ]; then
        echo "$file:$line: $text    ($layer includes $target, a higher layer)"
        bad=1
      fi
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](nimbic/)?[a-z_]+/' "$dir" || true)
  done
done
if [ "$bad" -ne 0 ]; then
  echo "layer check failed: a layer includes only itself and the layers below it (src/CMakeLists.txt)" >&2
  exit 1
fi
echo "layer check passed: $(echo $layers)"
