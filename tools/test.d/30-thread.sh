# The concurrency tests under ThreadSanitizer.
source "$(dirname "$0")/common.sh"
cmake -S . -B build/thread -DORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_SANITIZE=thread -DORVANE_BUILD_EXAMPLES=OFF
cmake --build build/thread -j "$jobs" --target orvane_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/thread --output-on-failure -R Concurren
