#!/bin/sh
# The README's folder map names exactly the folders of the tree: each folder
# at the top level, with core/ and runtime/ given by their subfolders, and no
# row for a folder that does not exist.  Build folders and whatever else git
# ignores are not part of the tree.
#   readme_folder_map.sh ROOT
set -u
root=$1
mapped=$(mktemp) present=$(mktemp)
trap 'rm -f "$mapped" "$present"' EXIT

# The first cell of every row of the table under "## Folder map".
awk '/^## / { inmap = ($0 == "## Folder map") } inmap && /^\| `/' "$root/README.md" |
  sed -E 's/^\| `([^`]*)`.*/\1/; s:/+$::' | sort -u >"$mapped"

ignored() {
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$root" check-ignore -q "$1"
  else
    case $1 in build | build-*) return 0 ;; esac
    return 1
  fi
}
(
  cd "$root" || exit 1
  for d in * .[!.]*; do
    [ -d "$d" ] && [ "$d" != .git ] || continue
    ignored "$d" && continue
    case $d in
      core | runtime)
        for sub in "$d"/*; do [ -d "$sub" ] && echo "$sub"; done ;;
      *) echo "$d" ;;
    esac
  done
) | sort -u >"$present"

missing=$(comm -13 "$mapped" "$present")
stale=$(comm -23 "$mapped" "$present")
[ -z "$missing" ] && [ -z "$stale" ] && exit 0
[ -n "$missing" ] && echo "folders without a row in the README's folder map:" $missing
[ -n "$stale" ] && echo "rows of the README's folder map for folders that do not exist:" $stale
exit 1
