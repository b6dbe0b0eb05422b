#!/usr/bin/env bash
# Runs vocira-diarizer over every recording of a diarization set, then
# prints each recording's time and the scorer's table (DER with the 0.25 s
# collar, speaker counts) and totals.
#   bench/run_set.sh HELPER [SET_DIR] [OUT_DIR]
# SET_DIR defaults to $VOCIRA_SHARED/testdata/diarization (or ../shared).
# Helper runs are one at a time and the engine is single-threaded, so the
# speed figure is for one core.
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
total_time=0
printf '%-22s %9s %9s %8s\n' recording audio_s run_s speed
for wav in "$set_dir"/*.wav; do
  id=$(basename "$wav" .wav)
  audio=$(soxi -D "$wav" 2>/dev/null || python3 -c "import wave,sys;w=wave.open(sys.argv[1]);print(w.getnframes()/w.getframerate())" "$wav")
  start=$(date +%s.%N)
  printf '{"audioPath":"%s","sampleRate":16000,"modelDir":"%s"}\n' "$wav" "$models" \
    | taskset -c 0 "$helper" > "$out/$id.jsonl" || true
  end=$(date +%s.%N)
  t=$(echo "$end - $start" | bc -l)
  total_audio=$(echo "$total_audio + $audio" | bc -l)
  total_time=$(echo "$total_time + $t" | bc -l)
  printf '%-22s %9.2f %9.3f %7.0fx\n' "$id" "$audio" "$t" "$(echo "$audio / $t" | bc -l)"
done
printf '%-22s %9.2f %9.3f %7.0fx\n' total "$total_audio" "$total_time" "$(echo "$total_audio / $total_time" | bc -l)"
echo
/usr/bin/python3 "$shared/tools/score_diarization.py" "$set_dir" "$out"
