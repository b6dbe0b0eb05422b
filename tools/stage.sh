# Sourced by the test scripts: `stage NAME COMMAND...` runs one stage of a
# run and prints its time, so every run shows where its minutes went.
stage() {
  local name=$1; shift
  local t0; t0=$(date +%s)
  echo "== $name"
  "$@"
  echo "== $name: $(( $(date +%s) - t0 )) s"
}
