#!/usr/bin/env bash
# wine_prefix_copy.sh DEST: copies the build's wine prefix template
# (STATION_WINE_PREFIX_TEMPLATE, made by cmake/wine_prefix_template.sh) to DEST, for the
# launchers that give their programs a wine server of their own.
set -euo pipefail
dest=${1:?usage: $0 DEST}
template=${STATION_WINE_PREFIX_TEMPLATE:-}
if [ ! -d "$template" ]; then
  echo "no wine prefix template at '$template' (ctest's fixture wine_prefix_template makes it)" >&2
  exit 1
fi
cp -a "$template" "$dest"
