#!/bin/sh
# Formats only the lines a change touches, by the tree's .clang-format; the rest of each
# file stays as it is. Without an argument: the lines changed against HEAD (staged or
# not). With a commit: the lines changed since that commit, e.g.
#
#     scripts/format-change.sh            # what you have not committed yet
#     scripts/format-change.sh main       # everything your branch changed
#     scripts/format-change.sh --diff     # show what it would change, change nothing
set -eu
cd "$(git rev-parse --show-toplevel)"
command -v git-clang-format >/dev/null || {
  echo "format-change.sh: git-clang-format is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
}
diff=
if [ "${1:-}" = "--diff" ]; then
  diff=--diff
  shift
fi
base=${1:-HEAD}
exec git clang-format $diff --extensions cpp,h,c "$base" --
