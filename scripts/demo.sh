#!/usr/bin/env bash
# Sets everything up on a fresh machine and runs the demo.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_apt g++ make
make_venv py312 3.12
install_wheel "$VENVS/py312" "$(build_wheel "$VENVS/py312" "$ROOT/build/wheelhouse")"
# The wheel's own dependency and its tokens extra (offline token counts), then the peers shown.
"$VENVS/py312/bin/python" -m pip install -q "${RUNTIME_DEPS[@]}" "${TOKENS_DEPS[@]}" orjson toon-format
"$VENVS/py312/bin/python" "$ROOT/scripts/demo.py" "$@"
