#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer; preset
# "fuzz") and runs each for a given time, starting from the seed corpora in fuzz/corpus/. Prints
# per target the inputs run, the findings and the size of the corpus grown in build/fuzz/corpus/.
# A finding's input is kept in build/fuzz/findings/TARGET/; the script then exits 1.
#
#   scripts/fuzz.sh                       # smoke: every target for 5 s (scripts/test.sh runs this)
#   scripts/fuzz.sh all 600               # every target for 10 minutes, side by side
#   scripts/fuzz.sh note_list_reader 60   # one target
#   scripts/fuzz.sh song_reader 0 FILE    # run one input again (a finding), with its report
set -euo pipefail
cd "$(dirname "$0")/.."
all=(song_reader note_list_reader midi_import asset_path bridge_message midi_message)
what=${1:-all}
seconds=${2:-5}
if [ "$what" = all ]; then targets=("${all[@]}"); else targets=("$what"); fi
for t in "${targets[@]}"; do
  [[ " ${all[*]} " == *" $t "* ]] || { echo "fuzz.sh: no target \"$t\"; the targets are: ${all[*]}" >&2; exit 2; }
done

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is missing (scripts/setup-debian.sh installs it)" >&2; exit 2; }
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

out=build/fuzz
if [ -n "${3:-}" ]; then exec "$out/fuzz/fuzz_${targets[0]}" "$3"; fi

run() {  # target -> its log
  local t=$1 dict=-dict=fuzz/json.dict
  [ "$t" = asset_path ] && dict=-dict=fuzz/url.dict
  [ "$t" = midi_import ] && dict=-dict=fuzz/midi.dict
  [ "$t" = midi_message ] && dict=""
  mkdir -p "$out/corpus/$t" "$out/findings/$t" "$out/logs"
  # New inputs go to the first folder (the working corpus); the seeds are read, never written.
  "$out/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 $dict -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$out/findings/$t/" "$out/corpus/$t" "fuzz/corpus/$t" \
    >"$out/logs/$t.log" 2>&1 || true
}
for t in "${targets[@]}"; do run "$t" & done
wait

status=0
total=0
printf '%-18s %12s %10s %9s %s\n' target executions "execs/s" findings "corpus (inputs/size)"
for t in "${targets[@]}"; do
  log=$out/logs/$t.log
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log")
  findings=$(find "$out/findings/$t" -type f | wc -l)
  # The corpus as libFuzzer last counted it (inputs/size), grown from the seeds.
  corpus=$(grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' "$log" | tail -n 1 | cut -d' ' -f2)
  printf '%-18s %12s %10s %9s %s (from %s seeds)\n' "$t" "${execs:-?}" "${rate:-?}" "$findings" "${corpus:-?}" \
    "$(find "fuzz/corpus/$t" -type f | wc -l)"
  total=$((total + ${execs:-0}))
  if [ "$findings" -gt 0 ] || [ -z "$execs" ]; then
    status=1
    echo "  $t: see $log and $out/findings/$t/" >&2
  fi
done
echo "total executions: $total"
exit $status
