#!/usr/bin/env bash
# Fuzzes one libFuzzer target (any tb_add_fuzz target) for a while.
#   scripts/fuzz.sh TARGET SECONDS        e.g. scripts/fuzz.sh fuzz_decode_picture 300
# Builds the "fuzz" preset (clang, ASan + UBSan), then runs the target on a working
# corpus in build/fuzz/corpus/TARGET, seeded from the target's committed seed corpus.
# Findings land in build/fuzz/artifacts/TARGET/. To keep one: fix the fault, copy the
# input into the seed corpus under a name that says what it does (the replay test
# then runs it for good), and rerun. To keep what a long run learned, merge it into
# the seed corpus (only inputs that add coverage are copied):
#   build/fuzz/.../TARGET -merge=1 SEED_DIR/fuzz-corpus build/fuzz/corpus/TARGET
#   FUZZ_JOBS=N    run N fuzzing processes (libFuzzer fork mode), default 1
#   FUZZ_ARGS=...  extra libFuzzer options, e.g. "-max_len=65536"
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 TARGET SECONDS" >&2
  exit 2
fi
target=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "$target"
info=build/fuzz/fuzz-targets/$target.txt
if [ ! -f "$info" ]; then
  echo "no fuzz target named $target (see tb_add_fuzz in the CMake files)" >&2
  exit 2
fi
exe=$(sed -n 1p "$info")
seeds=$(sed -n 2p "$info")
work=build/fuzz/corpus/$target
artifacts=build/fuzz/artifacts/$target
mkdir -p "$work" "$artifacts"
jobs=${FUZZ_JOBS:-1}
args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -artifact_prefix="$artifacts/" -print_final_stats=1)
if [ "$jobs" -gt 1 ]; then
  args+=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# shellcheck disable=SC2086
exec "$exe" "${args[@]}" ${FUZZ_ARGS:-} "$work" "$seeds"
