#!/usr/bin/env bash
# The engine library must not use Qt Gui or Qt Widgets: a run without a window needs no platform and
# no display. Its header paths already keep out most of it; this proves it by what the library's
# objects need from outside: none of those symbols may be one that Qt5Gui or Qt5Widgets defines.
#   engine-links-no-widgets.sh NM ENGINE_ARCHIVE QT5GUI_LIBRARY QT5WIDGETS_LIBRARY
set -euo pipefail
nm=$1 engine=$2
shift 2
defined=$(mktemp) needed=$(mktemp)
trap 'rm -f "$defined" "$needed"' EXIT
for library in "$@"; do
  "$nm" -D --defined-only "$library" | awk '{sub(/@.*/, "", $NF); print $NF}'
done | sort -u >"$defined"
[ -s "$defined" ] || { echo "no symbols read from $*" >&2; exit 2; }
"$nm" --undefined-only "$engine" | awk 'NF {print $NF}' | sort -u >"$needed"
[ -s "$needed" ] || { echo "no symbols read from $engine" >&2; exit 2; }
found=$(comm -12 "$defined" "$needed")
if [ -n "$found" ]; then
  echo "$engine uses Qt Gui or Qt Widgets:" >&2
  echo "$found" | c++filt | head -20 >&2
  exit 1
fi
echo "$engine: $(wc -l <"$needed") outside symbols, none from Qt Gui or Qt Widgets"
