#!/usr/bin/env bash
# Holds the symbols libnimbic.so exports to abi/libnimbic.symbols and checks
# that everything the public headers mark NIMBIC_API is among them.
#   check-exports.sh BUILD_DIR            compare, print the difference
#   check-exports.sh --update BUILD_DIR   rewrite the list from the build
# The list is that of a RelWithDebInfo build with gcc, the one .ci/run checks;
# an unoptimised build also exports the vtables of interfaces it does not
# inline away.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
update=0
if [[ ${1:-} == --update ]]; then
  update=1
  shift
fi
if [[ $# -ne 1 ]]; then
  echo "usage: $0 [--update] BUILD_DIR" >&2
  exit 2
fi
lib="$1/libnimbic.so"
list="$root/abi/libnimbic.symbols"
[[ -f $lib ]] || { echo "check-exports: no $lib" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Demangled, one a line; a constructor's or destructor's variants stay as
# separate (equal) lines.
nm -D --defined-only "$lib" | awk '{ print $NF }' | c++filt | LC_ALL=C sort >"$work/exported"

if ((update)); then
  {
    echo "# Symbols libnimbic.so exports, demangled, sorted (LC_ALL=C), one a line."
    echo "# Rewritten by scripts/check-exports.sh --update BUILD_DIR; checked in CI."
    cat "$work/exported"
  } >"$list"
  echo "check-exports: wrote $(wc -l <"$work/exported") symbols to ${list#"$root"/}"
fi

status=0
grep -v '^#' "$list" >"$work/committed" || true
if ! diff -u --label committed --label exported "$work/committed" "$work/exported" >"$work/diff"; then
  status=1
  echo "check-exports: libnimbic.so does not export what ${list#"$root"/} lists:"
  sed -n -e '1,2d' -e 's/^+/  exported, not listed: /p' -e 's/^-/  listed, not exported: /p' "$work/diff"
  echo "An unintended export: keep it out of NIMBIC_API (or hide it in cmake/nimbic.map)."
  echo "A lost one: give its declaration NIMBIC_API again, or its definition back."
  echo "An intended change of the API: run scripts/check-exports.sh --update $1 and commit the list."
fi

# Every class and function a public header marks NIMBIC_API, qualified by the
# namespaces around it (a class template counts by its explicit instantiations).
find "$root/include/nimbic" -name '*.h' -print0 | LC_ALL=C sort -z | xargs -0 awk '
  FNR == 1 { depth = 0; open = 0; prev = "" }
  function scope(  s, i) { s = ""; for (i = 1; i <= open; i++) s = s ns[i] "::"; return s }
  {
    line = $0; sub(/\/\/.*/, "", line)
    if (match(line, /^namespace [A-Za-z_][A-Za-z0-9_:]* *\{/)) {
      split(line, w, /[ {]+/); ns[++open] = w[2]; at[open] = depth
    }
    if (line ~ /^(class|struct) NIMBIC_API [A-Za-z_]/ && prev !~ /^template/) {
      split(line, w, /[^A-Za-z0-9_]+/); print "class\t" scope() w[3]
    } else if (line ~ /^extern template class NIMBIC_API /) {
      name = line; sub(/^extern template class NIMBIC_API /, "", name); sub(/;.*/, "", name)
      print "class\t" scope() name
    } else if (line ~ /^NIMBIC_API .*\(/) {
      head = line; sub(/\(.*/, "", head)
      if (match(head, /operator[^A-Za-z0-9_ ]+$/)) name = substr(head, RSTART)
      else { n = split(head, w, /[ *&]+/); name = w[n] }
      print "function\t" scope() name
    }
    depth += gsub(/\{/, "{", line) - gsub(/\}/, "}", line)
    while (open > 0 && depth <= at[open]) open--
    prev = line
  }
' | LC_ALL=C sort | uniq -c >"$work/declared"

# A class counts as exported when one of its members, its vtable or its
# typeinfo is; a function name needs as many exported overloads as the
# headers declare (an extern "C" function is exported under its bare name).
awk -v exported="$work/exported" '
  BEGIN { while ((getline line < exported) > 0) sym[++n] = line }
  function starts(s, p) { return substr(s, 1, length(p)) == p }
  {
    count = $1; kind = $2; name = $3; for (i = 4; i <= NF; i++) name = name " " $i
    bare = name; sub(/.*::/, "", bare)
    found = 0
    for (i = 1; i <= n; i++) {
      s = sym[i]
      if (kind == "class") {
        if (starts(s, name "::") || s == "vtable for " name || s == "typeinfo for " name) { found = count; break }
      } else if (starts(s, name "(") || s == name || s == bare) {
        if (i == 1 || s != sym[i - 1]) found++
      }
    }
    if (found < count) {
      if (kind == "class") printf "  class %s: nothing of it exported\n", name
      else printf "  function %s: %d declared, %d exported\n", name, count, found
      missing++
    }
  }
  END { exit missing > 0 }
' "$work/declared" >"$work/missing" || {
  status=1
  echo "check-exports: the public headers declare with NIMBIC_API what libnimbic.so does not export:"
  cat "$work/missing"
}

if ((status == 0)); then
  echo "check-exports: $(wc -l <"$work/exported") exported symbols as listed; $(awk '{ n += $1 } END { print n }' "$work/declared") NIMBIC_API declarations exported"
fi
exit "$status"
