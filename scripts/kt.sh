#!/usr/bin/env bash
# Sets up, builds and runs the project.
#   scripts/kt.sh deps    install the Debian packages the build and the tests need
#   scripts/kt.sh test    deps + sanitizer tests, ThreadSanitizer tests, short fuzz runs
#   scripts/kt.sh run     deps + optimised build, then start the viewer
#   scripts/kt.sh bench   deps + optimised build, then run every benchmark
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc)

# Everything the build, the tests and the test peers use, one package a line.
PACKAGES=(
  cmake ninja-build g++ pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  zlib1g-dev
  libsdl2-dev libglew-dev libegl-dev libgl1-mesa-dri
  libglm-dev
  libsrtp2-dev python3-cryptography python3-pylibsrtp
  # HTTP toolkit test peers: nginx with Basic authorisation (htpasswd by openssl), nghttpd and
  # python3-h2 for HTTP/2 frames, socat for UDP and TCP probes.
  nginx-light openssl nghttp2-server python3-h2 socat
)

deps() {
  local missing=()
  for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

configure_and_build() {  # flavour target [extra cmake args...]
  local flavour=$1 target=$2
  shift 2
  cmake -S "$ROOT" -B "$ROOT/build/$flavour" -G Ninja -DKT_FLAVOR="$flavour" "$@" >/dev/null
  cmake --build "$ROOT/build/$flavour" -j "$JOBS" --target "$target"
}

# Runs ctest in one build folder; adds its counts to the totals.
PASSED=0
FAILED=0
run_ctest() {  # flavour [ctest args...]
  local flavour=$1
  shift
  local log="$ROOT/build/$flavour/ctest.log"
  set +e
  ctest --test-dir "$ROOT/build/$flavour" --output-on-failure "$@" 2>&1 | tee "$log"
  set -e
  local summary
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$summary" ]; then
    local failed total
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")
    PASSED=$((PASSED + total - failed))
    FAILED=$((FAILED + failed))
  elif ! grep -q "No tests were found" "$log"; then
    echo "ctest in build/$flavour did not finish"
    FAILED=$((FAILED + 1))
  fi
}

test_all() {
  deps
  export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

  configure_and_build asan kt_tests
  run_ctest asan -j "$JOBS" --timeout 600

  configure_and_build tsan kt_tests
  run_ctest tsan -j "$JOBS" --timeout 600

  CC=clang-14 CXX=clang++-14 configure_and_build fuzz kt_tests -DKT_FUZZ_SECONDS="${KT_FUZZ_SECONDS:-20}"
  run_ctest fuzz -j "$JOBS"

  echo "all flavours: $PASSED passed, $FAILED failed"
  [ "$FAILED" -eq 0 ]
}

run_viewer() {
  deps
  configure_and_build release all
  if [ -x "$ROOT/build/release/panorix_ts_opengl/PANORIX_TS_OPENGL" ]; then
    exec "$ROOT/build/release/panorix_ts_opengl/PANORIX_TS_OPENGL" "$@"
  fi
  echo "The viewer is not built yet: so far the project holds its libraries and their tests."
}

bench_all() {
  deps
  configure_and_build release all
  for program in "$ROOT"/build/release/bench/bench_*; do
    [ -x "$program" ] && "$program" --benchmark_counters_tabular=true
  done
}

case "${1:-}" in
  deps) deps ;;
  test) test_all ;;
  run) shift; run_viewer "$@" ;;
  bench) bench_all ;;
  *) echo "usage: $0 deps|test|run|bench" >&2; exit 2 ;;
esac
