# The GoogleTest suites of the library and of the host's file reader once
# under valgrind memcheck: no invalid read or write, no use of uninitialised
# values, no leak (--error-exitcode fails the stage). Left out: the tests that
# measure stack depth by painting a stack of their own and reading it back
# after the call (the tool reports reads below the stack pointer, and changes
# the frames they measure), and the 16-thread stress test (the tool runs
# threads one at a time; ThreadSanitizer covers it), and the x87 check at
# 53 bits (the tool's x87 emulation ignores the control word's precision
# field, so the test cannot set 53 bits; the plain stages run it).
# Takes a few minutes.
source "$(dirname "$0")/common.sh"
dir=build/valgrind
cmake -S . -B "$dir" -DORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_BUILD_EXAMPLES=OFF
cmake --build "$dir" -j "$jobs" --target orvane_tests orvane_internal_tests \
  orvane_cli_records_tests
memcheck=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full
  --errors-for-leak-kinds=definite,indirect -q)
excluded='-StackBudget.*:GprPrediction.StackDoesNotGrowWithTheTrainingSet:ConcurrentStress.*:X87Precision.ResultsAreTheSameAt53And64Bits'
for suite in orvane_tests orvane_internal_tests; do
  echo "--- $suite under memcheck"
  "${memcheck[@]}" "$dir/tests/$suite" --gtest_filter="$excluded" --gtest_brief=1
done
# The host's reader and record builder (its tests read the corpus folder).
echo "--- orvane_cli_records_tests under memcheck"
(cd tests/cli/corpus && "${memcheck[@]}" "../../../$dir/tests/cli/orvane_cli_records_tests" \
  --gtest_brief=1)
