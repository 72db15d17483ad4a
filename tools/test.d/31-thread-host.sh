# The host's evaluation threads under ThreadSanitizer: the pool's own tests,
# and the program's batches at one and at eight jobs (the build of the
# 30-thread stage, with the host's targets).
source "$(dirname "$0")/common.sh"
cmake -S . -B build/thread -DORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_SANITIZE=thread -DORVANE_BUILD_EXAMPLES=OFF
cmake --build build/thread -j "$jobs" --target orvane_cli orvane_cli_pool_tests \
  orvane_cli_end_to_end_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/thread --output-on-failure \
  -R 'ConcurrentPool|EndToEnd.ResultsDoNotDependOnTheNumberOfJobs|EndToEnd.Batch'
