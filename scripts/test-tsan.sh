#!/usr/bin/env bash
# The thread-sanitizer build: configures and builds the tsan preset and runs
# the tests whose code runs on several threads (the module under concurrent
# host threads, its logging, its loading and first calls, the logging library,
# the COM subset, ovahost's hand-over from the reader thread to the workers,
# and ovahost --threads on synthetic captures of many host pairs and the
# sample). Any data race fails the run (halt_on_error).
# Usage: scripts/test-tsan.sh [BUILD_DIR]   (default: build/tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/tsan}
# OVA_JOBS: the number of build and test jobs (default: every CPU).
jobs=${OVA_JOBS:-$(nproc)}
echo "=== tsan: configure, build, test"
cmake --preset tsan -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target ova_thread_tests ova_module_logging_test loading_tests \
    ova_logging_stream_test ova_logging_connection_test ova_win32_subset_test ovahost_capture_test \
    ovahost_threads_test ovahost
# setarch -R: TSan's shadow memory needs the address layout without full randomisation.
(cd "$build" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest -j "$jobs" --output-on-failure \
    -R '^(BatchQueueTest|SegmentDistributorTest|Views/ThreadCount\.(ManyHostPairs|TheSample)|ConcurrentDecodeTest|ModuleLoggingTest|LoadLikeAHost|LogStream|LoggerServiceConnection|Win32Subset|COvu|Co)')
