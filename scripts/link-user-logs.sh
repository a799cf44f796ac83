#!/usr/bin/env bash
# Puts the user's own logs into a prefix's log folder as symbolic links (the
# files themselves are never touched), replacing the links of the previous
# run, and says what each file became:
#
#   link-user-logs.sh LOG_FOLDER FOLDER|FILE...
#
# - A folder contributes every file in its whole tree (subfolders too, as a
#   case folder holds a folder per host) whose name ends in .evtx, in any
#   letter case; a file named on the command line is taken whatever its
#   name.  The same file reached twice is linked once.
# - Each link is "<stem>.evtx"; the viewer shows it as the channel <stem>
#   with "%4" read as "/".
# - Logs from several hosts: when files whose stems are equal (ignoring case)
#   come from different folders, every file is shown in a folder named after
#   its own folder (the host), by its own name: host42/Security.evtx becomes
#   the channel "host42/Security", shown as Security in
#   "Applications and Service Logs > host42", and
#   host42/Microsoft-Windows-Sysmon%4Operational.evtx the channel
#   "host42-Microsoft-Windows-Sysmon/Operational", shown in
#   "host42 > Microsoft > Windows-Sysmon".  A "-" in a folder name becomes
#   "_" (the viewer would cut the host folder at it); two folders of the same
#   name are "host42" and "host42 (2)".
# - Stems still equal after that (the same name twice in one folder) get a
#   number: "Security (2)".
# - An empty file, or one without the EVTX signature, is still linked (the
#   viewer shows its load error) and named in a warning line.
# - One line per file gives its channel name and where it shows in the tree.
#   With TARNWICK_EVTX_DUMP naming evtx-dump, a log that holds records in its
#   unused space (records no longer listed: the viewer lists what the Event
#   Log API lists, as on Windows) gets one more line: how many, and the
#   `evtx-dump --recovered` command that shows them.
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
folders=()
for item in "$@"; do
  if [ -d "$item" ]; then
    found=0
    while IFS= read -r -d '' f; do add "$f"; found=$((found + 1)); done \
      < <(find "$item/" -mindepth 1 -iname '*.evtx' \( -type f -o -type l \) -print0 | sort -z)
    if [ $found -eq 0 ]; then
      echo "warning: $item holds no .evtx file (its subfolders included)" >&2
    else
      folders+=("$item: $found .evtx file(s) in it and its subfolders")
    fi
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

# The folder (host) of each file, and whether any stem comes from more than
# one folder: then every file is named after its host.
dirs=()
for p in "${paths[@]+"${paths[@]}"}"; do dirs+=("$(dirname "$p")"); done
n=${#paths[@]}
by_host=0
for ((i = 0; i < n; i++)); do
  for ((j = 0; j < i; j++)); do
    [ "${lower[i]}" = "${lower[j]}" ] && [ "${dirs[i]}" != "${dirs[j]}" ] && by_host=1
  done
done

hosts=()
if [ $by_host = 1 ]; then
  # One host name per folder, "-" read as "_", a number for a name met again.
  host_dirs=() host_names=()
  for ((i = 0; i < n; i++)); do
    h=
    for ((k = 0; k < ${#host_dirs[@]}; k++)); do
      [ "${host_dirs[k]}" = "${dirs[i]}" ] && h=${host_names[k]}
    done
    if [ -z "$h" ]; then
      base=$(clean "$(basename "${dirs[i]}")")
      base=${base//-/_}
      base=${base//%4/_}
      [ -n "$base" ] || base=host
      h=$base
      m=1
      while :; do
        taken=0
        for t in "${host_names[@]+"${host_names[@]}"}"; do [ "${t,,}" = "${h,,}" ] && taken=1; done
        [ $taken = 0 ] && break
        m=$((m + 1))
        h="$base ($m)"
      done
      host_dirs+=("${dirs[i]}")
      host_names+=("$h")
    fi
    hosts+=("$h")
  done
fi

names=()
for ((i = 0; i < n; i++)); do
  if [ $by_host = 0 ]; then
    names+=("${stems[i]}")
  elif [[ ${stems[i]} == *%4* ]]; then
    names+=("${hosts[i]}-${stems[i]}")
  else
    names+=("${hosts[i]}%4${stems[i]}")
  fi
done
# A name met again (the same stem twice in one folder) takes a number.
numbered=()
for ((i = 0; i < n; i++)); do
  numbered+=(0)
  k=1
  for ((j = 0; j < i; j++)); do
    [ "${names[i],,}" = "${names[j],,}" ] && k=$((k + 1))
  done
  if [ $k -gt 1 ]; then names[i]="${names[i]} ($k)"; numbered[i]=1; fi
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
for f in "${folders[@]+"${folders[@]}"}"; do echo "  from $f"; done
if [ $by_host = 1 ]; then
  echo "  Logs of the same name come from several folders: each folder's logs are shown together, by"
  echo "  their own names, in a folder named after it under Applications and Service Logs."
fi
dump=${TARNWICK_EVTX_DUMP:-}
for ((i = 0; i < n; i++)); do
  channel=${names[i]//%4//}
  echo "  ${paths[i]} -> channel \"$channel\" in $(tree_place "$channel")"
  if [ -n "$dump" ] && [ -s "${paths[i]}" ]; then
    more=$("$dump" --count-recovered -- "${paths[i]}" 2>/dev/null | cut -f1) || more=
    if [ -n "$more" ] && [ "$more" -gt 0 ]; then
      printf '    it holds %s more record(s) in its unused space, not listed by the viewer; to see them: %q --recovered %q\n' \
        "$more" "$dump" "${paths[i]}"
    fi
  fi
done
# What was renamed: a folder shown under another name, a file numbered.
noted=()
for ((i = 0; i < n; i++)); do
  if [ $by_host = 1 ] && [ "${hosts[i]}" != "$(clean "$(basename "${dirs[i]}")")" ]; then
    seen=0
    for d in "${noted[@]+"${noted[@]}"}"; do [ "$d" = "${dirs[i]}" ] && seen=1; done
    if [ $seen = 0 ]; then
      noted+=("${dirs[i]}")
      echo "  note: the folder ${dirs[i]} is shown as \"${hosts[i]}\""
    fi
  fi
  if [ "${numbered[i]}" = 1 ]; then
    echo "  note: \"${stems[i]}\" names more than one file in ${dirs[i]}; ${paths[i]} is shown as \"${names[i]//%4//}\""
  fi
done
for ((i = 0; i < n; i++)); do
  p=${paths[i]}
  if [ ! -s "$p" ]; then
    echo "warning: $p is empty; the viewer will show it as a log it cannot read" >&2
  elif [ "$(head -c 8 "$p" | tr '\0' '@')" != "ElfFile@" ]; then
    echo "warning: $p is not an EVTX log (no ElfFile signature); the viewer will show its load error" >&2
  fi
done
