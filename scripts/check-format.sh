#!/usr/bin/env bash
# Checks that every C and C++ source and header that git tracks is formatted as the
# tree's .clang-format says: names each file that differs and fails when one does.
#
#     scripts/check-format.sh              # the whole tree
#     scripts/check-format.sh a.cpp b.h    # those files only
#
# The tree tracks no generated or vendored C/C++: rpcgen's code and the header-only
# libraries of the Windows build are made in the build folder. Should one ever be
# tracked, it is left out here with an ':(exclude)path' pathspec beside the patterns.
#
# Formatting differs between clang-format versions, so the check takes Debian's
# clang-format 14 (scripts/install-deps.sh installs it); CLANG_FORMAT names another
# binary of that version.
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"

clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "check-format.sh: $clang_format is missing (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
version=$("$clang_format" --version | head -n 1)
major=$(printf '%s\n' "$version" | sed -n 's/.*clang-format version \([0-9]*\).*/\1/p')
if [ "$major" != 14 ]; then
  echo "check-format.sh: the tree is formatted by clang-format 14, and $clang_format is: $version" >&2
  echo "check-format.sh: set CLANG_FORMAT to a clang-format 14" >&2
  exit 2
fi
# A .clang-format that clang-format cannot read would make every file "differ".
if ! error=$("$clang_format" --style=file --dump-config 2>&1 >/dev/null) || [ -n "$error" ]; then
  echo "check-format.sh: .clang-format cannot be read: $error" >&2
  exit 2
fi

files=()
if [ $# -gt 0 ]; then
  files=("$@")
else
  while IFS= read -r -d '' file; do
    [ -f "$file" ] && files+=("$file")
  done < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.inl')
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format.sh: no files to check" >&2
  exit 2
fi

# One clang-format per file, several at once. Each prints "DIFFERS <file>" when the file
# is not formatted, or "FAILED <file>: <message>" when clang-format could not check it.
results=$(printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc 2>/dev/null || echo 2)" \
  bash -c 'for file; do
             if ! out=$("$0" --style=file --dry-run -Werror --ferror-limit=1 -- "$file" 2>&1); then
               case $out in
                 *"code should be clang-formatted"*) printf "DIFFERS %s\n" "$file" ;;
                 *) printf "FAILED %s: %s\n" "$file" "$(printf "%s" "$out" | head -n 1)" ;;
               esac
             fi
           done' "$clang_format" | sort)

differing=$(printf '%s\n' "$results" | sed -n 's/^DIFFERS //p')
failed=$(printf '%s\n' "$results" | sed -n 's/^FAILED //p')
status=0
if [ -n "$failed" ]; then
  printf '%s\n' "$failed" | sed 's/^/check-format.sh: cannot check /' >&2
  status=2
fi
if [ -n "$differing" ]; then
  printf '%s\n' "$differing" | sed 's/^/check-format.sh: differs from .clang-format: /' >&2
  count=$(printf '%s\n' "$differing" | wc -l)
  echo "check-format.sh: $count of ${#files[@]} checked differ; scripts/format-change.sh formats what a change touched" >&2
  [ $status -ne 0 ] || status=1
fi
[ $status -ne 0 ] || echo "check-format.sh: ${#files[@]} checked, each formatted as .clang-format says"
exit $status
