#!/usr/bin/env bash
# Builds long recordings from the diarization set in a temporary folder
# (bench/make_long_set.py) and runs bench/run_set.sh on them: times, DER and
# speaker counts of 10, 30 and 58 minute recordings.
#   bench/run_long.sh HELPER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
shared=${VOCIRA_SHARED:-$here/../../../../../../shared}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/make_long_set.py" "$shared/testdata/diarization" "$work/set"
"$here/run_set.sh" "$1" "$work/set" "$work/out"
