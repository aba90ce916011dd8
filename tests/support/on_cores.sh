#!/bin/sh
# on_cores.sh N PROGRAM [ARG...]: runs PROGRAM pinned to the first N
# processors this process may use, so that the paths chosen by the number
# of processors (one core: nothing beside the load; two: two busy threads)
# are tested on a machine with more. Exits 77 (skipped) when fewer than N
# processors are allowed.
set -eu
n=$1
shift
list=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
cpus=""
count=0
for part in $(echo "$list" | tr ',' ' '); do
  lo=${part%-*}
  hi=${part#*-}
  i=$lo
  while [ "$i" -le "$hi" ] && [ "$count" -lt "$n" ]; do
    cpus="${cpus:+$cpus,}$i"
    count=$((count + 1))
    i=$((i + 1))
  done
done
if [ "$count" -lt "$n" ]; then
  echo "on_cores.sh: only $count processors allowed, $n asked for" >&2
  exit 77
fi
exec taskset -c "$cpus" "$@"
