#!/usr/bin/env bash
# memcheck over a representative subset: the mixed calls of the leak loop (loads and dumps,
# succeeding and failing, every option, raising conversions) on a worker thread, with Python's
# allocator switched to malloc so that every object is tracked.
# Usage: fuzz/valgrind.sh PYTHON [CALLS]   (the PYTHON of a venv with virn_core installed)
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
PYTHONMALLOC=malloc valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
  --show-leak-kinds=definite --errors-for-leak-kinds=definite --num-callers=40 \
  --suppressions="$HERE/valgrind.supp" "$1" "$HERE/leak_loop.py" "${2:-3000}" --thread
