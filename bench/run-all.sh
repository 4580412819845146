#!/usr/bin/env bash
# Builds the Release benchmarks and prints the performance figures of the
# service, each with the anchor it is measured against in the same run, so a
# later change can be checked against them. Every benchmark runs RUNS times
# (default 3); a figure is printed as min / median / max over the runs.
#
#   BUILD=dir   build folder (default build-rel)
#   RUNS=n      runs per benchmark (default 3)
#   ONLY="journal tables link"   the groups to run (default all of them)
#
# The load average is printed first and last: the machine may be shared, and
# every ratio is only as good as the quiet it was measured in.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-rel}
runs=${RUNS:-3}
only=${ONLY:-journal tables link http}
jobs=${JOBS:-2}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGATE_BUILD_BENCH=ON \
    -DGATE_BUILD_TESTS=OFF -DGATE_BUILD_GUI=OFF -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
fi
targets=()
for group in $only; do
  case $group in
    journal) targets+=(journal_bench) ;;
    tables) targets+=(tables_bench) ;;
    link) targets+=(gate_link_bench) ;;
    http) targets+=(tech_http_bench gatesvc stationsim) ;;
    *) echo "unknown group $group" >&2; exit 2 ;;
  esac
done
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"

# "figure: NAME VALUE anchor: TEXT" lines, one file per run.
for group in $only; do
  for run in $(seq 1 "$runs"); do
    case $group in
      journal)
        "$build/bench/gatesvc/journal/journal_bench" | grep '^figure:' >"$out/journal.$run" ;;
      tables)
        "$build/bench/tables/tables_bench" --benchmark_filter='BM_FullLoadFixed' \
            --benchmark_format=csv 2>/dev/null |
          awk -F, 'NR==1 { for (i = 1; i <= NF; ++i) { gsub(/"/, "", $i); col[$i] = i }; next }
                   /BM_FullLoadFixed/ {
                     warm = $col["x_memcpy_warm"]; ms = $col["real_time"]
                     printf "figure: table_fixed_load_over_memcpy_warm %.2f anchor: memcpy into a warm buffer; load %.2f ms\n", warm, ms
                   }' >"$out/tables.$run" ;;
      link)
        "$build/bench/gatesvc/link/gate_link_bench" --runs 1 --edits 20 --skip-compressed |
          sed -n 's/^replication connect -> 9 tables loaded: \([0-9.]*\) ms; raw loopback stream of the same bytes: \([0-9.]*\) ms; ratio \([0-9.]*\).*/figure: replication_over_raw_copy \3 anchor: raw loopback stream \2 ms, replication \1 ms/p' \
          >"$out/link.$run" ;;
      http)
        # nginx (the anchor) and gatesvc in alternating rounds within each run.
        "$build/bench/gatesvc/technician/tech_http_bench" --nginx /usr/sbin/nginx --http-only 1 \
            --rounds 3 --seconds 2 --gatesvc "$build/gatesvc/gatesvc" \
            --stationsim "$build/tools/stationsim/stationsim" | grep '^figure:' >"$out/http.$run" ;;
    esac
  done
done

summarise() {
  # Per figure: min / median / max of the values, then the anchor of the
  # median run.
  cat "$@" | awk '
    { name = $2; v[name, ++n[name]] = $3; sub(/^figure: [^ ]+ [^ ]+ /, ""); a[name, n[name]] = $0
      if (!(name in seen)) { seen[name] = 1; order[++k] = name } }
    END {
      for (j = 1; j <= k; ++j) {
        name = order[j]; m = n[name]
        for (x = 1; x <= m; ++x) { s[x] = v[name, x] + 0; idx[x] = x }
        for (x = 1; x <= m; ++x) for (y = x + 1; y <= m; ++y)
          if (s[y] < s[x]) { t = s[x]; s[x] = s[y]; s[y] = t; t = idx[x]; idx[x] = idx[y]; idx[y] = t }
        mid = int((m + 1) / 2)
        printf "  %-44s %10s / %10s / %10s   %s\n", name, s[1], s[mid], s[m], a[name, idx[mid]]
      }
    }'
}

echo
echo "figure (runs: $runs)                           min / median / max   anchor (median run)"
for group in $only; do
  files=("$out/$group".*)
  summarise "${files[@]}"
done
cat <<'TEXT'
  replication_peak_over_steady_memory           not measured
  gatesvc_idle_cpu_percent                      not measured
TEXT
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

# The link's cost to the real service, gatesvc against stationsim in their
# own processes (bench/gatesvc/link/link_resources.sh): idle processor time
# over WINDOW seconds (default 60) and the replication peak over the steady
# resident memory of a 50 000-object station. With the link group, unless
# RESOURCES=0. These lines replace the "not measured" ones above.
if [[ " $only " == *" link "* ]] && [ "${RESOURCES:-1}" != 0 ]; then
  cmake --build "$build" -j "$jobs" --target gatesvc stationsim >/dev/null
  export GATESVC="$build/gatesvc/gatesvc" STATIONSIM="$build/tools/stationsim/stationsim"
  for run in $(seq 1 "$runs"); do
    bench/gatesvc/link/link_resources.sh memory | grep '^figure:' >>"$out/resources.memory" || true
    bench/gatesvc/link/link_resources.sh idle | grep '^figure:' >>"$out/resources.idle" || true
  done
  echo
  echo "figure (runs: $runs)                           min / median / max   anchor (median run)"
  summarise "$out/resources.memory" "$out/resources.idle"
  echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
