// Library calls make no heap allocation.
//
// This executable replaces malloc, calloc, realloc, free and operator new
// with versions that count while a check runs. The shared library's calls
// resolve to them as well, so any allocation inside a library call shows.
// No test framework here: it would allocate on its own.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "noheap.h"

extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);
extern "C" void __libc_free(void *);

namespace {

bool counting = false;
std::size_t allocations = 0;

struct registered_check {
    const char *name;
    noheap::check_fn fn;
};
registered_check checks[256];
int check_count = 0;

}  // namespace

extern "C" void *malloc(std::size_t size) {
    if (counting) ++allocations;
    return __libc_malloc(size);
}
extern "C" void *calloc(std::size_t count, std::size_t size) {
    if (counting) ++allocations;
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *p, std::size_t size) {
    if (counting) ++allocations;
    return __libc_realloc(p, size);
}
extern "C" void free(void *p) { __libc_free(p); }
void *operator new(std::size_t size) {
    if (counting) ++allocations;
    void *p = __libc_malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { __libc_free(p); }
void operator delete[](void *p) noexcept { __libc_free(p); }
void operator delete(void *p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void *p, std::size_t) noexcept { __libc_free(p); }

namespace noheap {

int add(const char *name, check_fn fn) {
    if (check_count == static_cast<int>(sizeof checks / sizeof checks[0])) std::abort();
    checks[check_count++] = {name, fn};
    return check_count;
}

void begin() { counting = true; }
void end() { counting = false; }

}  // namespace noheap

int main() {
    std::printf("warming up standard output\n");  // stdout's buffer exists from here on
    int failures = 0;
    for (int i = 0; i < check_count; ++i) {
        allocations = 0;
        noheap::begin();
        checks[i].fn();
        noheap::end();
        if (allocations != 0) {
            std::printf("FAIL %s: %zu heap allocation(s)\n", checks[i].name, allocations);
            ++failures;
        } else {
            std::printf("ok   %s\n", checks[i].name);
        }
    }
    if (check_count == 0) {
        std::printf("no checks registered\n");
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
