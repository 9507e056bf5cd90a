# Sourced by bench/gui_page, bench/gui_stats, bench/gui_close, bench/gui_checksums, bench/gui_table
# and bench/gui_sql: builds parlaverse-gui-page-bench (release preset unless PARLAVERSE_BENCH_BUILD
# names another build folder), makes the bench database when missing (as
# bench/run makes it), then runs the job on a private Xvfb display with a
# HOME of its own.
# Usage from a job script: run_page_job JOB "$@"
run_page_job() {
  local job=$1
  shift
  cd "$(dirname "$0")/.."
  local build=${PARLAVERSE_BENCH_BUILD:-build/release}
  bash scripts/install-deps
  if [ "$build" = build/release ]; then cmake --preset release >/dev/null; fi
  cmake --build "$build" --target parlaverse-gen parlaverse-gui-page-bench >&2

  local db=${1:-bench/cache/bench.db}
  if [ $# -eq 0 ]; then
    # Kept until the generator's sources change.
    local stamp=bench/cache/bench.stamp sources
    mkdir -p bench/cache
    sources=$(cat tools/gen/*.cpp tools/gen/*.h | sha1sum | cut -d' ' -f1)
    if [ ! -f "$db" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$sources" ]; then
      echo "bench/gui_$job: generating $db (preset bench, seed 1)" >&2
      rm -f "$db" "$stamp"
      "$build/bin/parlaverse-gen" --preset bench --seed 1 -o "$db.tmp" >&2
      mv "$db.tmp" "$db"
      echo "$sources" > "$stamp"
    fi
  fi

  local home xvfb_fd display_number status=0
  home=$(mktemp -d)
  exec {xvfb_fd}<> <(:)
  Xvfb -displayfd "$xvfb_fd" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  local xvfb_pid=$!
  trap "kill $xvfb_pid 2>/dev/null || true; rm -rf '$home'" EXIT
  read -r -t 20 -u "$xvfb_fd" display_number
  DISPLAY=":$display_number" GDK_BACKEND=x11 NO_AT_BRIDGE=1 TZ=UTC HOME=$home \
    "$build/bin/parlaverse-gui-page-bench" "$job" "$db" || status=$?
  return $status
}
