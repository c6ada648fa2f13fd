# The Linux stages of scripts/test, shared with scripts/flake-loop: each builds
# into a folder of its own and runs ctest there on a virtual display.
#   1. the normal build: every test, the VM test included;
#   2. clang with AddressSanitizer + UndefinedBehaviorSanitizer, fuzz targets;
#   3. ThreadSanitizer.
# Needs scripts/deps.sh sourced first.
# SPDX-License-Identifier: GPL-3.0-or-later

# What a sanitizer build leaves out: whole programs, the package and the VM.
voxmark_process_tests='gui|package|alsa-vm|bench'

# Windows need a display: the tests run on a virtual one. The X server must
# not reset when its last client leaves (its default): with tests in parallel
# one may connect during a reset and lose its connection.
voxmark_on_display() {
    xvfb-run -a -s "${VOXMARK_XVFB_ARGS:--screen 0 1280x800x24 -noreset}" "$@"
}

voxmark_stage_dir() {
    case $1 in
        1) echo build ;;
        2) echo build-asan ;;
        3) echo build-tsan ;;
        *) echo "no Linux stage $1 (1, 2 or 3)" >&2; return 2 ;;
    esac
}

voxmark_stage_build() {
    case $1 in
        1) voxmark_build build -DVOXMARK_VM_TEST=ON ;;
        2) voxmark_build build-asan -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
               -DVOXMARK_SANITIZE=address -DVOXMARK_FUZZ=ON -- voxmark_tests voxmark_fuzzers ;;
        3) voxmark_build build-tsan -DVOXMARK_SANITIZE=thread -- voxmark_tests ;;
        *) voxmark_stage_dir "$1" ;;
    esac
}

# voxmark_stage_ctest STAGE [more ctest options]
voxmark_stage_ctest() {
    local stage=$1 jobs
    shift
    jobs=$(nproc)
    case $stage in
        1) voxmark_on_display ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600 "$@" ;;
        2) (export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
                   VOXMARK_SOAK_CYCLES=300
            voxmark_on_display ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 900 \
                -LE "$voxmark_process_tests" "$@") ;;
        3) (export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan.supp" \
                   VOXMARK_SOAK_CYCLES=300
            voxmark_on_display ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 900 \
                -LE "$voxmark_process_tests|fuzz" "$@") ;;
        *) voxmark_stage_dir "$stage" ;;
    esac
}
