#!/usr/bin/env bash
# Puts the user's own logs into a prefix's log folder as symbolic links (the
# files themselves are never touched), replacing the links of the previous
# run, and says what each file became:
#
#   link-user-logs.sh LOG_FOLDER FOLDER|FILE...
#
# - A folder contributes the files directly in it whose names end in .evtx,
#   in any letter case; a file named on the command line is taken whatever
#   its name.  The same file reached twice is linked once.
# - Each link is "<stem>.evtx"; the viewer shows it as the channel <stem>
#   with "%4" read as "/".  Files whose stems are equal (ignoring case) are
#   told apart by their folder: "Security (host42)", "Security (host43)";
#   when their folders' names are equal too, by a number as well:
#   "Security (host42, 2)".
# - An empty file, or one without the EVTX signature, is still linked (the
#   viewer shows its load error) and named in a warning line.
# - One line per file gives its channel name and where it shows in the tree.
# Exit status 2 when an argument is neither a file nor a folder.
set -eu
logs=$1; shift

paths=()
add() {
  local real
  real=$(realpath "$1")
  for p in "${paths[@]+"${paths[@]}"}"; do [ "$p" = "$real" ] && return 0; done
  paths+=("$real")
}
for item in "$@"; do
  if [ -d "$item" ]; then
    before=${#paths[@]}
    while IFS= read -r -d '' f; do add "$f"; done \
      < <(find "$item/" -mindepth 1 -maxdepth 1 -iname '*.evtx' \( -type f -o -type l \) -print0 | sort -z)
    [ ${#paths[@]} -gt "$before" ] || echo "warning: $item holds no .evtx file" >&2
  elif [ -f "$item" ]; then
    add "$item"
  else
    echo "No such file or folder: $item" >&2
    exit 2
  fi
done

# Characters a channel name cannot hold become "_".
clean() {
  local s=$1
  s=${s//[\\:*?\"<>|]/_}
  s=${s//[[:cntrl:]]/_}
  printf '%s' "$s"
}

stems=() lower=()
for p in "${paths[@]+"${paths[@]}"}"; do
  b=$(basename "$p")
  case ${b,,} in *.evtx) b=${b:0:${#b}-5} ;; esac
  [ -n "$b" ] || b=log
  b=$(clean "$b")
  stems+=("$b")
  lower+=("${b,,}")
done

# Names: a stem met more than once takes its folder's name, then a number.
names=()
n=${#paths[@]}
for ((i = 0; i < n; i++)); do
  dup=0
  for ((j = 0; j < n; j++)); do
    [ $i -ne $j ] && [ "${lower[i]}" = "${lower[j]}" ] && dup=1
  done
  if [ $dup = 0 ]; then
    names+=("${stems[i]}")
  else
    names+=("${stems[i]} ($(clean "$(basename "$(dirname "${paths[i]}")")"))")
  fi
done
for ((i = 0; i < n; i++)); do
  k=1
  for ((j = 0; j < i; j++)); do
    [ "${names[i],,}" = "${names[j],,}" ] && k=$((k + 1))
  done
  if [ $k -gt 1 ]; then
    if [ "${names[i]}" = "${stems[i]}" ]; then names[i]="${stems[i]} ($k)"; else names[i]="${names[i]%)}, $k)"; fi
  fi
done

# Where the viewer puts a channel: a classic log under "Windows Logs"; a
# name with "/" under its publisher's folders (the part before the last "/",
# split at its first two "-"), shown by the part after it; any other name
# directly under "Applications and Service Logs".
tree_place() {
  local channel=$1 top="Applications and Service Logs"
  case $channel in
    Application|Security|Setup|System|ForwardedEvents) printf 'Windows Logs > %s' "$channel"; return ;;
  esac
  if [[ $channel != */* ]]; then printf '%s > %s' "$top" "$channel"; return; fi
  local publisher=${channel%/*} shown=${channel##*/} rest place part cuts=0
  rest=$publisher
  place=
  while [ $cuts -lt 2 ] && [[ $rest == *-* ]]; do
    part=${rest%%-*}
    rest=${rest#*-}
    place+=" > $part"
    cuts=$((cuts + 1))
  done
  [ -n "$rest" ] && place+=" > $rest"
  case ${place# > } in
    Application|Security|Setup|System|ForwardedEvents|Application\ \>*|Security\ \>*|Setup\ \>*|System\ \>*|ForwardedEvents\ \>*)
      top="Windows Logs" ;;
  esac
  printf '%s%s > %s' "$top" "$place" "$shown"
}

mkdir -p "$logs"
find "$logs" -maxdepth 1 -type l -delete
for ((i = 0; i < n; i++)); do
  ln -s "${paths[i]}" "$logs/${names[i]}.evtx"
done

echo "Showing $n log file(s):"
for ((i = 0; i < n; i++)); do
  channel=${names[i]//%4//}
  echo "  ${paths[i]} -> channel \"$channel\" in $(tree_place "$channel")"
done
for ((i = 0; i < n; i++)); do
  [ "${names[i]}" != "${stems[i]}" ] || continue
  echo "  note: \"${stems[i]}\" names more than one file; ${paths[i]} is shown as \"${names[i]//%4//}\""
done
for ((i = 0; i < n; i++)); do
  p=${paths[i]}
  if [ ! -s "$p" ]; then
    echo "warning: $p is empty; the viewer will show it as a log it cannot read" >&2
  elif [ "$(head -c 8 "$p" | tr '\0' '@')" != "ElfFile@" ]; then
    echo "warning: $p is not an EVTX log (no ElfFile signature); the viewer will show its load error" >&2
  fi
done
