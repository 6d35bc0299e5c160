#!/usr/bin/env bash
# The thread-sanitizer build: configures and builds the tsan preset and runs
# the tests whose code runs on several threads (the module under concurrent
# host threads, its logging, its loading and first calls, the logging library,
# the COM subset, ovahost's hand-over from the reader thread to the workers,
# the output of ovahost --threads against that of one thread, and a live
# capture on four workers). Any data
# race fails the run (halt_on_error).
# Usage: scripts/test-tsan.sh [BUILD_DIR]   (default: build/tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/tsan}
# OVA_JOBS: the number of build and test jobs (default: every CPU).
jobs=${OVA_JOBS:-$(nproc)}
echo "=== tsan: configure, build, test"
cmake --preset tsan -B "$build" >/dev/null
# The test executables built and run; every test of each runs (each test is
# labelled with its executable), so a new test in one of them is never missed.
targets=(ova_thread_tests ova_module_logging_test loading_tests plugin_descriptor_tests
    ova_logging_stream_test ova_logging_connection_test ova_win32_subset_test ovahost_capture_test
    ovahost_threads_test ovahost_live_test)
# ovahost itself: the thread-count tests run it.
cmake --build "$build" -j "$jobs" --target "${targets[@]}" ovahost
labels=$(IFS='|'; echo "^(${targets[*]})\$")
(cd "$build" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest -j "$jobs" --output-on-failure --no-tests=error -L "$labels")
