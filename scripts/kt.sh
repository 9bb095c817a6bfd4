#!/usr/bin/env bash
# Sets up, builds and runs the project; `scripts/kt.sh help` lists the commands.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

usage() {
  cat <<'TEXT'
usage: scripts/kt.sh COMMAND [ARGUMENTS]

  run [OPTIONS]  install what is missing, build the viewer alone (optimised) and start it
                 with the demo stand-in; OPTIONS are the viewer's (`run --help` lists them)
  quillet [ARGS] install what is missing, build the optimised flavour and start the
                 configurator with the demo stand-in in login mode (--no-demo: alone with ARGS;
                 `quillet --help` lists the options)
  test           install what is missing, then the sanitizer tests, the ThreadSanitizer
                 tests and a short run of every fuzz target
  bench          install what is missing, build the optimised flavour and run every
                 benchmark, ending with one table
  deps           install the Debian packages the build, the tests and the benchmarks need
  help           this text (also -h, --help, or no command)

Environment: KT_JOBS=N  parallel build jobs (default: all cores)
             KT_TEST_JOBS=N  test entries run at once (default: 4 a build job, at most 8
                             unless there are more build jobs)
             KT_DEBUG=1 the viewer's debug traces on stderr (else in viewer.log in its data folder)
             KT_VERBOSE=1 apt's whole transcript on the console (else in build/apt.log)
             KT_BENCH_LANES="4,5 6,7"  bench: run the programs in lanes at once, each
                             program pinned to its lane's cores (default: one lane, unpinned)
TEXT
}

# The viewer's options, one line each (`run --help`); run passes them on to the viewer.
run_usage() {
  cat <<'TEXT'
usage: scripts/kt.sh run [--no-demo] [OPTIONS]

  --no-demo           (run only) start the viewer alone, without the demo stand-in
  --help              print these options and end (also -h)
  /FULL               full screen: a borderless window of the screen's size
  /WNDDX:<width>      window width (1 to 16384; 0 or no number: ignored)
  /WNDDY:<height>     window height (1 to 16384), read only together with /WNDDX:
  /WNDX:<x>           x of the page inside the window; the saved placement is then not restored
  /WNDY:<y>           y of the page inside the window; the saved placement is then not restored
  /LOOPBACK:<port>    adopt a controller listening on 127.0.0.1:<port> (1 to 65535)
  /SOCKET:<fd>        adopt a connected controller socket inherited as descriptor <fd>
  /SOCKFILE:<path>    a Windows socket record file from a parent program (makes no socket here)
  /USER:<name>        user name of a stored login
  /PASS:<password>    password of a stored login (wiped from the process's arguments)
  /NAME:<system>      system name of a stored login (replaces /USER:)
  -systemid="<id>"    system id of a stored login, with -password=
  -password="<pw>"    password of that login (wiped from the process's arguments)
  -userid="<id>"      user id of that login (optional)
  -access="<text>"    access text of that login (optional)

The viewer logs one line for each argument it ignores. The demo makes its own connection:
with it, /LOOPBACK: and /SOCKET: are refused (add --no-demo to use your own). Without a
display the demo runs under Xvfb and saves its settled page as build/demo.png.
TEXT
}

# The configurator's options (`quillet --help`): the script's own, then the program's.
quillet_usage() {
  cat <<'TEXT'
usage: scripts/kt.sh quillet [--no-demo] [ARGS]

  --no-demo           start the configurator alone with ARGS, without the demo stand-in
  --help              print these options and end (also -h)
  systemid="<id>"     system id to log in to; without it the program ends at once with status 255
  password="<pw>"     password of that login (wiped from the process's arguments)
  userid="<id>"       user id of that login (optional)
  access="<text>"     access text of that login (optional)

With the demo the configurator logs in to the stand-in (systemid and password are the
demo's). Without a display the demo runs under Xvfb and saves its settled page as
build/quillet-demo.png.
TEXT
}

# Whether the arguments ask for help (--help or -h anywhere): the command then prints its
# options and ends, before anything is installed or built.
asks_for_help() {
  local arg
  for arg in "$@"; do
    [ "$arg" = "--help" ] || [ "$arg" = "-h" ] && return 0
  done
  return 1
}

# Parallel build jobs for every command: KT_JOBS when it is a positive number, else all cores.
JOBS=$(nproc)
if [ -n "${KT_JOBS:-}" ]; then
  if [[ "$KT_JOBS" =~ ^[0-9]{1,4}$ ]] && [ $((10#$KT_JOBS)) -gt 0 ]; then
    JOBS=$((10#$KT_JOBS))
  else
    echo "kt.sh: KT_JOBS=$KT_JOBS is not a positive number of jobs; using all $JOBS cores" >&2
  fi
fi

# Test entries run at once: many wait on peers, sockets, displays and timers rather than
# compute, and every test holds with 8 jobs on 2 cores, so ctest runs four a build job, at
# least as many as build jobs and at most 8 unless there are more. KT_TEST_JOBS overrides.
TEST_JOBS=$((JOBS * 4 < 8 ? JOBS * 4 : 8))
[ "$TEST_JOBS" -ge "$JOBS" ] || TEST_JOBS=$JOBS
if [[ "${KT_TEST_JOBS:-}" =~ ^[0-9]{1,4}$ ]] && [ $((10#$KT_TEST_JOBS)) -gt 0 ]; then
  TEST_JOBS=$((10#$KT_TEST_JOBS))
elif [ -n "${KT_TEST_JOBS:-}" ]; then
  echo "kt.sh: KT_TEST_JOBS=$KT_TEST_JOBS is not a positive number of jobs; running $TEST_JOBS" >&2
fi

# The tests' time limits hold for 8 entries at once on 8 cores; on fewer cores they grow in
# proportion (8 / cores, rounded up, at most 4: cmake/KtTimeouts.cmake).
CORES=$(nproc)
TIMEOUT_SCALE=$(( (8 + CORES - 1) / CORES ))
[ "$TIMEOUT_SCALE" -le 4 ] || TIMEOUT_SCALE=4

# Every Debian package the build, the tests, the oracles and fixture scripts in tools/, the
# test peers and the benchmarks use, by purpose. A fresh minimal Debian 12 lacks most of them.
PACKAGES=(
  # Build: compilers, generators, test and benchmark frameworks
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  # The sanitizer and fuzz flavours' linker (cmake/KtFlavor.cmake)
  lld
  # clang for the asan and fuzz flavours: its sanitizers and libFuzzer, and the symbolizer
  # that gives their reports files and lines
  clang-14 libclang-rt-14-dev llvm-14
  # Libraries the programs link
  zlib1g-dev libpng-dev libjpeg-dev libsrtp2-dev
  # Video decoders: TurboJPEG's planar decode (FFmpeg's libraries are listed with the sound
  # group; ffmpeg's CLI with libx264/libx265 writes the test streams, djpeg/cjpeg and convert
  # the test JPEGs)
  libturbojpeg0-dev
  # libvpx: VP8 decoding (the camera view)
  libvpx-dev
  # Font servers: FreeType, fontconfig, and the system faces of the start-up server
  libfreetype-dev libfontconfig-dev fonts-liberation2 fonts-dejavu-core
  # Window, OpenGL and Mesa's software rasterisers (llvmpipe, softpipe)
  libsdl2-dev libglew-dev libegl-dev libgl1-mesa-dri
  # Independent C/C++ references in tests and benchmarks: GLM (matrices), giflib (GIF
  # indices), OpenSSL (AES and MD5 baselines of the release build's benchmarks)
  libglm-dev libgif-dev libssl-dev
  # Python peers and oracles: the scripted controller's cipher, numpy models of the raster,
  # colour and curve code, Pillow's image decode, zoneinfo's zones for the time oracle
  python3 python3-cryptography python3-pylibsrtp python3-numpy python3-pil tzdata
  # Font oracles: FreeType's Python bindings (advances, line metrics)
  python3-freetype
  # Image tools of the oracles and fixture scripts: djpeg/cjpeg, pngcheck, convert/identify
  libjpeg-turbo-progs pngcheck imagemagick
  # rsvg-convert: the built-in pictures and program icons rendered from their SVG sources
  librsvg2-bin
  # GLSL sources checked by the reference compiler; the GL tests' X11 run under Xvfb; the
  # viewer's window moved and resized by xdotool and measured by xwininfo (x11-utils), which
  # also finds it for the headless demo's picture
  glslang-tools xvfb xauth xdotool x11-utils
  # The X11 tests read window pictures from the server with Xlib, through its shared-memory
  # extension (libXext)
  libx11-dev libxext-dev
  # The about box closed by a window manager's WM_DELETE_WINDOW, sent from Python
  python3-xlib
  # Desktop programs the viewer starts: zenity (open and save dialogs), xdg-open (web addresses)
  zenity xdg-utils
  # Triangulation oracles: an independent ear clipper and polygon geometry
  python3-mapbox-earcut python3-shapely
  # Network-namespace and route tests: ip, unshare, mount
  iproute2 util-linux mount
  # RTP payload tests and benchmark: real H.264/H.265/JPEG/VP8 senders (GStreamer, ffmpeg)
  # and ffmpeg's decoder as the reference for rebuilt pictures
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav ffmpeg
  # RTSP client tests: GStreamer's RTSP server (also its ONVIF back-channel) through Python
  python3-gi gir1.2-gst-rtsp-server-1.0
  # Sound: Opus and the mixer's converter; the player's MP3 decoder; the echo canceller and
  # noise suppression; speech (espeak-ng) for the codec, mixer, wave-device, player and echo
  # oracles, which also run ffmpeg (above, with libmp3lame for the MP3 fixtures)
  libopus-dev libswresample-dev libavutil-dev libavcodec-dev libwebrtc-audio-processing-dev
  espeak-ng
  # The wake-word benchmark's audio: sox resamples espeak-ng's speech and makes the noises
  # and the hum
  sox
  # The wake word's keyphrase search (pocketsphinx and its US English model); voices made
  # from recorded speech for its tests and benchmark (flite, festival and its voices)
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  flite festival festvox-us-slt-hts festvox-kallpc16k festvox-kdlpc16k
  # The local camera sent on as VP8
  libvpx-dev
  # Media playback: FFmpeg's demultiplexers and picture converter
  libavformat-dev libswscale-dev
  # HTTP toolkit peers: nginx with Basic authorisation (htpasswd by openssl), nghttpd and
  # python3-h2 for HTTP/2 frames, socat for probing the debug host's ports by hand
  nginx-light openssl nghttp2-server python3-h2 socat
  # The image surface's copy: JPEG bytes put on the X11 clipboard (SDL's holds text only)
  xclip
  # The configurator's tunnel fetched by a browser (curl) through the loopback relay; its
  # serial port tested on socat's pty pairs (socat above), another user by setpriv (util-linux)
  curl
  # The code editor's colouriser oracle: pygments' Lua and JSON lexers over lua-penlight's
  # sources; luac5.4 checks the Lua fixtures
  python3-pygments lua-penlight lua5.4
  # scripts/loaded-proof keeps the cores busy with stress-ng while the suite runs
  stress-ng
  # Stacks of a stalled viewer's threads (bench/stall_hostile_records.py --stacks)
  gdb
)

# The part of PACKAGES the builds need (compilers, CMake's generators and every library and
# header a flavour compiles against); the rest only the tests use. `test` installs these
# first and the rest beside the sanitizer build, which leaves a core free while dpkg unpacks.
BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev lld
  clang-14 libclang-rt-14-dev llvm-14 python3
  zlib1g-dev libpng-dev libjpeg-dev libsrtp2-dev libturbojpeg0-dev libvpx-dev
  libfreetype-dev libfontconfig-dev libsdl2-dev libglew-dev libegl-dev
  libglm-dev libgif-dev libssl-dev libx11-dev libxext-dev
  libopus-dev libswresample-dev libavutil-dev libavcodec-dev libwebrtc-audio-processing-dev
  libavformat-dev libswscale-dev libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
)

# Exit status of deps when apt could not reach the Debian archive (.ci/run tells an outage
# from a real failure by it).
readonly ARCHIVE_UNREACHABLE=75

# Another install (unattended upgrades, a second run) may hold the package locks: apt waits
# up to ten minutes for the dpkg lock (DPkg::Lock::Timeout), but apt-get update fails at once
# on the lists lock, so the update is retried until the same ten minutes have passed. Its
# output is shown only when it fails (with -qq apt 2.6 reports a held lock as success).
apt_update_waiting() {  # sudo-or-empty
  local sudo=$1 out deadline=$((SECONDS + 600))
  while :; do
    if out=$($sudo apt-get -o DPkg::Lock::Timeout=600 update -q 2>&1); then
      return 0
    fi
    printf '%s\n' "$out"
    if ! grep -q "Could not get lock" <<<"$out" || [ "$SECONDS" -ge "$deadline" ]; then
      return 1
    fi
    echo "kt.sh: another package install holds the apt lists lock; waiting"
    sleep 5
  done
}

# Installs what is missing of PACKAGES, or of the packages named. The lists are read once
# (apt-get update) per run of this script.
APT_LISTS_READ=0
# shellcheck disable=SC2120  # test_all passes the build's packages through `timed`
deps() {  # [package...]
  local wanted=("$@") missing=() package status
  [ ${#wanted[@]} -gt 0 ] || wanted=("${PACKAGES[@]}")
  local -A installed=()
  # One query for the whole list: one dpkg-query a package costs seconds on a busy machine.
  while read -r package status; do
    [ "$status" = "install ok installed" ] && installed[${package%%:*}]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null)
  for package in "${wanted[@]}"; do
    [ -n "${installed[$package]:-}" ] || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # apt's transcript (hundreds of lines on a new machine) goes to a log; the console gets a
  # line a minute, and the transcript's end when the install fails. KT_VERBOSE=1 shows it all.
  mkdir -p "$ROOT/build"
  local log="$ROOT/build/apt.log" status=0 ticker=""
  [ "$APT_LISTS_READ" -eq 1 ] || : >"$log"
  echo "installing ${#missing[@]} packages (transcript: build/apt.log): ${missing[*]}"
  if [ "${KT_VERBOSE:-}" = 1 ]; then
    tail -n +1 -f "$log" &
    ticker=$!
  else
    (
      minutes=0
      while sleep 60; do
        minutes=$((minutes + 1))
        echo "kt.sh: still installing ($minutes min): $(tail -n 1 "$log" | cut -c1-100)"
      done
    ) &
    ticker=$!
  fi
  # One update, then the whole missing set in one install: a failure stops here with apt's
  # own message, so nothing runs with half the packages.
  { { [ "$APT_LISTS_READ" -eq 1 ] || apt_update_waiting "$sudo"; } && DEBIAN_FRONTEND=noninteractive $sudo apt-get \
      -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"; } \
    >>"$log" 2>&1 || status=$?
  APT_LISTS_READ=1
  kill "$ticker" 2>/dev/null || true
  wait "$ticker" 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    [ "${KT_VERBOSE:-}" = 1 ] || tail -n 30 "$log"
    if grep -qE "Failed to fetch|Temporary failure resolving|Could not resolve|Could not connect|Unable to connect|Connection failed|Network is unreachable" "$log"; then
      echo "kt.sh: the Debian archive cannot be reached; packages not installed: ${missing[*]}" >&2
      exit "$ARCHIVE_UNREACHABLE"
    fi
    echo "kt.sh: installing the packages failed (apt's message above; all of it in build/apt.log)" >&2
    exit 1
  fi
  echo "installed ${#missing[@]} packages"
}

configure_and_build() {  # flavour target [extra cmake args...]
  local flavour=$1 target=$2
  shift 2
  # A configured folder with nothing to add: Ninja re-runs CMake itself when a list changed.
  if [ $# -gt 0 ] || [ ! -f "$ROOT/build/$flavour/build.ninja" ]; then
    cmake -S "$ROOT" -B "$ROOT/build/$flavour" -G Ninja -DKT_FLAVOR="$flavour" \
      -DKT_TIMEOUT_SCALE="$TIMEOUT_SCALE" "$@" >/dev/null
  fi
  cmake --build "$ROOT/build/$flavour" -j "$JOBS" --target "$target"
}

# Builds kt_tests with the sources compiled in batches (KT_UNITY, cmake/KtFlavor.cmake). When that
# fails (two sources of a batch clash, say), it says so and builds one object a source, so the
# tests still run; a real compile error fails that build too.
build_batched() {  # flavour [extra cmake args...]
  local flavour=$1
  shift
  configure_and_build "$flavour" kt_tests -DKT_UNITY=ON "$@" && return 0
  echo "kt.sh: the batched build of build/$flavour failed; building one object a source" >&2
  configure_and_build "$flavour" kt_tests -DKT_UNITY=OFF "$@"
}

# Runs ctest in one build folder; adds its counts to the totals. The transcript goes to
# build/<flavour>/<log>.
PASSED=0
FAILED=0
run_ctest() {  # flavour log [ctest args...]
  local flavour=$1 log="$ROOT/build/$1/$2"
  shift 2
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
    # Nothing may skip for want of a tool: a skipped test counts as failed.
    local skipped
    skipped=$(grep -c '\*\*\*Skipped' "$log" || true)
    if [ "$skipped" -gt 0 ]; then
      echo "build/$flavour: $skipped test(s) skipped, counted as failed: no test may skip"
      PASSED=$((PASSED - skipped))
      FAILED=$((FAILED + skipped))
    fi
  elif ! grep -q "No tests were found" "$log"; then
    echo "ctest in build/$flavour did not finish"
    FAILED=$((FAILED + 1))
  fi
}

# The fuzz runs' seconds: FUZZ_BUDGET seconds of wall time a job, shared by all the targets
# (5 to 20 a target: cmake/KtModules.cmake), so the run stays short as targets are added and
# on two cores. KT_FUZZ_SECONDS gives every target that many instead.
FUZZ_BUDGET=180
fuzz_seconds_args() {
  if [ -n "${KT_FUZZ_SECONDS:-}" ]; then
    echo "-DKT_FUZZ_SECONDS=$KT_FUZZ_SECONDS -DKT_FUZZ_BUDGET=0"
  else
    echo "-DKT_FUZZ_BUDGET=$((FUZZ_BUDGET * JOBS))"
  fi
}

# Prints how long the command took: wall seconds and the CPU seconds (user + sys) of the
# processes it ran, so a CI log shows where a run's time goes on any number of cores.
timed() {  # phase command...
  local phase=$1 start=$SECONDS before after
  # One file a shell: a phase may run in the background beside another.
  local record="$ROOT/build/.kt_times.$BASHPID"
  shift
  times >"$record"
  before=$(cpu_of_children "$record")
  "$@"
  times >"$record"
  after=$(cpu_of_children "$record")
  rm -f "$record"
  echo "kt.sh: $phase took $((SECONDS - start)) s wall, $((after - before)) CPU-s"
}
cpu_of_children() {  # times-file: the second line of `times`: user and sys of the finished children
  sed -n 2p "$1" 2>/dev/null |
    awk '{ n = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); n += t[1] * 60 + t[2] }
           printf "%d\n", n }'
}

# A first ctest run in a build folder starts the entries that took longest in the CI run
# first (cmake/test-costs/<flavour>.txt: each entry's seconds in a two-core CI run, every
# entry listed), so the longest one does not start last and keep the run waiting; later
# runs use what ctest recorded there itself.
seed_test_costs() {  # flavour
  local costs="$ROOT/build/$1/Testing/Temporary/CTestCostData.txt"
  [ -f "$costs" ] || [ ! -f "$ROOT/cmake/test-costs/$1.txt" ] ||
    { mkdir -p "$(dirname "$costs")" && cp "$ROOT/cmake/test-costs/$1.txt" "$costs"; }
}

test_all() {
  mkdir -p "$ROOT/build"
  # As root (CI's fresh root), what the builds need first, and the tests' tools beside the
  # sanitizer build: apt downloads and dpkg unpacks on one core while the compiler has the
  # others. The tests wait for it, and so does an early exit (dpkg is never cut short). With
  # sudo, everything first: a password prompt cannot wait in the background.
  local test_deps=""
  if [ "$(id -u)" -eq 0 ]; then
    timed "deps (builds)" deps "${BUILD_PACKAGES[@]}"
    timed "deps (tests, beside the asan build)" deps &
    test_deps=$!
    trap 'wait' EXIT
  else
    timed deps deps
  fi
  # intercept_tls_get_addr=0: at exit, clang 14's leak checker can take a thread's dynamic TLS
  # block for a pre-2.25 glibc header (by its address alone) and scan a wild range; its tracer
  # then dies with signal 11 after every test has passed, about one run in a few hundred.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:intercept_tls_get_addr=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  # clang's runtime looks for an unversioned llvm-symbolizer, which Debian keeps out of PATH.
  export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

  # clang builds the asan folder: it compiles the test sources in about 60 % of GCC's time.
  # GCC, the system compiler of the release flavour and of users' builds, builds the tsan
  # folder with the libraries and the programs. A folder configured before keeps its compiler.
  # The asan folder builds the fuzz targets too (cmake/KtFlavor.cmake): their libraries are
  # compiled once for both.
  # shellcheck disable=SC2046 # two -D words, neither with spaces
  CC=clang-14 CXX=clang++-14 timed "asan build" build_batched asan -DKT_FUZZ_TARGETS=ON \
    $(fuzz_seconds_args)
  # A failed install ends the run as deps alone would (75: the archive cannot be reached).
  if [ -n "$test_deps" ]; then
    local deps_status=0
    wait "$test_deps" || deps_status=$?
    trap - EXIT
    [ "$deps_status" -eq 0 ] || exit "$deps_status"
  fi
  seed_test_costs asan
  timed "asan tests" run_ctest asan ctest.log -LE fuzz -j "$TEST_JOBS" --timeout $((600 * TIMEOUT_SCALE))

  timed "tsan build" build_batched tsan
  seed_test_costs tsan
  timed "tsan tests" run_ctest tsan ctest.log -j "$TEST_JOBS" --timeout $((600 * TIMEOUT_SCALE))

  timed "fuzz tests" run_ctest asan ctest-fuzz.log -L fuzz -j "$JOBS"

  echo "all flavours: $PASSED passed, $FAILED failed"
  [ "$FAILED" -eq 0 ]
}

run_viewer() {
  if asks_for_help "$@"; then
    run_usage
    return 0
  fi
  # The demo adopts its stand-in's port itself: a connection of the user's cannot join it.
  # Refused before anything is installed or built.
  bash "$ROOT/scripts/demo_run.sh" --check-arguments "$@" || exit 2
  deps
  # The viewer and the libraries it links, nothing else (`kt_run`).
  configure_and_build release kt_run
  if [ -x "$ROOT/build/release/panorix_ts_opengl/PANORIX_TS_OPENGL" ]; then
    # With the demo controller unless --no-demo is given (scripts/demo_run.sh).
    exec bash "$ROOT/scripts/demo_run.sh" "$ROOT/build/release/panorix_ts_opengl/PANORIX_TS_OPENGL" "$@"
  fi
  echo "kt.sh: build/release/panorix_ts_opengl/PANORIX_TS_OPENGL was not built" >&2
  exit 1
}

run_quillet() {
  if asks_for_help "$@"; then
    quillet_usage
    return 0
  fi
  deps
  configure_and_build release QUILLET
  if [ -x "$ROOT/build/release/quillet/QUILLET" ]; then
    # With the demo controller in login mode unless --no-demo is given (scripts/demo_run.sh).
    exec bash "$ROOT/scripts/demo_run.sh" --login "$ROOT/build/release/quillet/QUILLET" "$@"
  fi
  echo "kt.sh: build/release/quillet/QUILLET was not built" >&2
  exit 1
}

# Every benchmark program runs five repetitions of each of its benchmarks in random order
# (a benchmark and its baseline interleaved in one run); the table compares the medians.
bench_all() {
  deps
  configure_and_build release all
  local results="$ROOT/build/release/bench/results"
  rm -rf "$results" && mkdir -p "$results"
  local queue="$results/.queue"
  local program
  for program in "$ROOT"/build/release/bench/bench_*; do
    [ -x "$program" ] && echo "$program"
  done >"$queue"
  # Each lane takes the next program from the shared queue, so a long program does not hold
  # back the ones queued behind it in another lane.
  local lanes=("")
  if [ -n "${KT_BENCH_LANES:-}" ]; then
    read -r -a lanes <<<"$KT_BENCH_LANES"
    local lane
    for lane in "${lanes[@]}"; do
      if ! [[ "$lane" =~ ^[0-9]+([,-][0-9]+)*$ ]]; then
        echo "kt.sh: KT_BENCH_LANES: '$lane' is not a CPU list such as 4,5" >&2
        exit 2
      fi
    done
  fi
  local lane
  for lane in "${lanes[@]}"; do
    bench_lane "$lane" "$queue" "$results" &
  done
  wait
  rm -f "$queue" "$queue.lock"
  /usr/bin/python3 "$ROOT/scripts/bench_table.py" "$ROOT/bench/goals.txt" "$results"
}

# Runs queued programs until the queue is empty, pinned to the CPU list $1 when it is given.
bench_lane() {
  local cpus=$1 queue=$2 results=$3
  local pin=()
  [ -n "$cpus" ] && pin=(taskset -c "$cpus")
  while true; do
    local program
    program=$({
      flock 9
      head -n 1 "$queue"
      sed -i 1d "$queue"
    } 9>"$queue.lock")
    [ -n "$program" ] || return 0
    local name
    name=$(basename "$program")
    echo "running ${name#bench_}${cpus:+ on CPUs $cpus}" >&2
    "${pin[@]}" "$program" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
      --benchmark_display_aggregates_only=true --benchmark_out="$results/${name#bench_}.json" \
      --benchmark_out_format=json >"$results/${name#bench_}.txt" 2>&1 ||
      echo "kt.sh: ${name#bench_} failed (see $results/${name#bench_}.txt)" >&2
  done
}

# test, bench and deps take no options: for --help they print the command list, and
# nothing is installed or built.
case "${1:-}" in
  deps|test|bench)
    if asks_for_help "${@:2}"; then
      usage
      exit 0
    fi
    ;;
esac

case "${1:-}" in
  deps) deps ;;
  test) test_all ;;
  run) shift; run_viewer "$@" ;;
  bench) bench_all ;;
  quillet) shift; run_quillet "$@" ;;
  ""|help|-h|--help) usage ;;
  *) echo "kt.sh: unknown command '$1'" >&2; usage >&2; exit 2 ;;
esac
