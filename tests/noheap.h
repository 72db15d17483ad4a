// Checks that library calls make no heap allocation.
//
// A check is a function that makes library calls; noheap_main.cpp counts
// every allocation while it runs and fails the test when there was one.
// Each noheap_*.cpp file registers the checks of one part of the library:
//
//   NOHEAP_CHECK(statistics) { double m; mean(n, x, &m); ... }
//
// Set up data before the calls (in statics or locals); any std::vector built
// inside a check counts as an allocation of the check itself.
#ifndef ORVANE_TESTS_NOHEAP_H
#define ORVANE_TESTS_NOHEAP_H

namespace noheap {

using check_fn = void (*)();

// Registers a check; returns a value so that it can initialise a static.
int add(const char *name, check_fn fn);

// Allocations are counted only between begin() and end(); a check that
// must build data first can call end(), build, then begin() again.
void begin();
void end();

}  // namespace noheap

#define NOHEAP_CHECK(name)                                                  \
    static void noheap_check_##name();                                      \
    [[maybe_unused]] static const int noheap_registered_##name =           \
        noheap::add(#name, noheap_check_##name);                            \
    static void noheap_check_##name()

#endif
