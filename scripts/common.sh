# Shared set-up for the README's commands: system packages, interpreters and virtual environments.
# Sourced by scripts/demo.sh and scripts/test.sh.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENVS="$ROOT/.venv"

# What the wheel depends on, and its `tokens` extra (pyproject.toml); install_wheel skips them.
RUNTIME_DEPS=("tqdm>=4.60")
TOKENS_DEPS=("bpe-openai>=0.1.4")

log() { printf '\n==> %s\n' "$*"; }

# Installs the Debian packages given, when any of them is missing.
ensure_apt() {
  local missing=()
  for pkg in "$@"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Prints the path of a CPython interpreter of the given minor version (3.12, 3.13), newest patch.
find_python() {
  local want="$1" candidate
  if command -v pyenv >/dev/null 2>&1; then
    local root version
    root="$(pyenv root)"
    version="$(pyenv versions --bare 2>/dev/null | grep -E "^${want//./\\.}\.[0-9]+$" | sort -V | tail -1 || true)"
    if [ -n "$version" ] && [ -x "$root/versions/$version/bin/python3" ]; then
      echo "$root/versions/$version/bin/python3"
      return 0
    fi
  fi
  for candidate in "python$want" "/usr/bin/python$want" "/usr/local/bin/python$want"; do
    if command -v "$candidate" >/dev/null 2>&1 &&
       "$candidate" -c "import sys; assert sys.version_info[:2] == tuple(map(int, '$want'.split('.')))" 2>/dev/null; then
      command -v "$candidate"
      return 0
    fi
  done
  return 1
}

# make_venv NAME PYVER: a venv with the build tools.
make_venv() {
  local name="$1" pyver="$2" python venv="$VENVS/$1"
  python="$(find_python "$pyver")" || { echo "CPython $pyver not found" >&2; return 1; }
  if [ ! -x "$venv/bin/python" ]; then
    log "creating $venv with $python"
    "$python" -m venv "$venv"
  fi
  "$venv/bin/python" -m pip install -q --upgrade pip >/dev/null
  "$venv/bin/python" -m pip install -q scikit-build-core cmake ninja
}

# build_wheel VENV OUTDIR [extra pip args...]: builds the one abi3 wheel; prints its path.
build_wheel() {
  local venv="$1" out="$2"
  shift 2
  rm -rf "$out"
  log "building the virn_core wheel in $out" >&2
  "$venv/bin/python" -m pip wheel -q --no-build-isolation --no-deps -w "$out" \
    -Cbuild-dir="$out.build" "$@" "$ROOT" >&2
  ls "$out"/virn_core-*.whl
}

# install_wheel VENV WHEEL
install_wheel() {
  "$1/bin/python" -m pip install -q --force-reinstall --no-deps "$2"
}
