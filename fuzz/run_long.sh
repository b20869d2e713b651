#!/usr/bin/env bash
# A long, bounded fuzz run against a clang build whose coverage feeds libFuzzer.
# Usage: fuzz/run_long.sh TARGET RUNS [SECONDS]   (TARGET: loads or dumps)
# Builds (once) an ASan+UBSan extension with clang and -fsanitize=fuzzer-no-link in its own venv,
# seeds a corpus, and prints libFuzzer's "Done N runs" line at the end. Crashes land in $OUT.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARGET="$1"; RUNS="$2"; SECONDS_MAX="${3:-3600}"
CLANG="${CLANG:-clang-16}"
VENV="${VENV:-/tmp/venv-virn-fuzz}"
OUT="${OUT:-/tmp/virn-fuzz-$TARGET}"
PY="${PYTHON:-python3}"
if [ ! -x "$VENV/bin/python" ]; then
  "$PY" -m venv "$VENV"
  "$VENV/bin/pip" install -q scikit-build-core cmake ninja atheris==3.1.0
fi
if ! "$VENV/bin/python" -c "import virn_core" 2>/dev/null || [ "${REBUILD:-0}" = 1 ]; then
  CC="$CLANG" CXX="${CLANG/clang/clang++}" "$VENV/bin/pip" install -q --no-build-isolation --force-reinstall \
    "$ROOT" -Cbuild-dir="$ROOT/build/fuzz-clang" -Ccmake.define.VIRN_SANITIZE=ON \
    -Ccmake.build-type=RelWithDebInfo "-Ccmake.define.CMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link"
fi
RT="$("$CLANG" -print-resource-dir)/lib/linux"
LIBFUZZER="$OUT/libfuzzer.so"
mkdir -p "$OUT/corpus" "$OUT/seeds" "$OUT/crashes"
# libFuzzer as a shared object, loaded before the extension so that its coverage counters reach it.
[ -f "$LIBFUZZER" ] || "${CLANG/clang/clang++}" -shared -fPIC -o "$LIBFUZZER" \
  -Wl,--whole-archive "$RT/libclang_rt.fuzzer_no_main-x86_64.a" -Wl,--no-whole-archive -lpthread -lm -ldl
"$VENV/bin/python" "$ROOT/fuzz/seeds.py" "$OUT/seeds" >/dev/null
cd "$OUT"
VIRN_FUZZ_LIBFUZZER_PRELOADED=1 LD_PRELOAD="$LIBFUZZER $RT/libclang_rt.asan-x86_64.so" \
  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:verify_asan_link_order=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$VENV/bin/python" "$ROOT/fuzz/fuzz_virn.py" "$TARGET" -runs="$RUNS" -max_total_time="$SECONDS_MAX" \
  -max_len=4096 -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$OUT/crashes/" \
  "$OUT/corpus" "$OUT/seeds"
