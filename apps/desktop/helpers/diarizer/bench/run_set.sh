#!/usr/bin/env bash
# Runs vocira-diarizer over every recording of a diarization set, then
# prints each recording's time and the scorer's table (DER with the 0.25 s
# collar, speaker counts) and totals.
#   bench/run_set.sh HELPER [SET_DIR] [OUT_DIR]
# SET_DIR defaults to $VOCIRA_SHARED/testdata/diarization (or ../shared).
# Helper runs are one at a time, pinned to one core; "cpu_s" is the run's
# user plus system time (the figure that matters on a busy machine), "wall_s"
# its elapsed time. Speed is audio time over CPU time.
set -euo pipefail
helper=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
shared=${VOCIRA_SHARED:-$here/../../../../../../shared}
set_dir=$(realpath "${2:-$shared/testdata/diarization}")
out=${3:-$(mktemp -d)}
mkdir -p "$out"
models=$(mktemp -d)
trap 'rmdir "$models"' EXIT

total_audio=0
total_cpu=0
total_wall=0
printf '%-22s %9s %8s %8s %8s\n' recording audio_s cpu_s wall_s speed
for wav in "$set_dir"/*.wav; do
  id=$(basename "$wav" .wav)
  audio=$(soxi -D "$wav")
  printf '{"audioPath":"%s","sampleRate":16000,"modelDir":"%s"}\n' "$wav" "$models" > "$out/$id.request"
  times=$( { TIMEFORMAT='%R %U %S'; time taskset -c 0 "$helper" < "$out/$id.request" > "$out/$id.jsonl" || true; } 2>&1 )
  read -r wall user sys <<< "$times"
  cpu=$(echo "$user + $sys" | bc -l)
  total_audio=$(echo "$total_audio + $audio" | bc -l)
  total_cpu=$(echo "$total_cpu + $cpu" | bc -l)
  total_wall=$(echo "$total_wall + $wall" | bc -l)
  printf '%-22s %9.2f %8.3f %8.3f %7.0fx\n' "$id" "$audio" "$cpu" "$wall" "$(echo "$audio / $cpu" | bc -l)"
done
printf '%-22s %9.2f %8.3f %8.3f %7.0fx\n' total "$total_audio" "$total_cpu" "$total_wall" "$(echo "$total_audio / $total_cpu" | bc -l)"
echo
/usr/bin/python3 "$shared/tools/score_diarization.py" "$set_dir" "$out"
