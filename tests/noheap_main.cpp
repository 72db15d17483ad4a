// Library calls make no heap allocation.
//
// On Linux this executable replaces malloc, calloc, realloc, free and
// operator new with versions that count while a check runs. The shared
// library's calls resolve to them as well, so any allocation inside a
// library call shows. On Windows a DLL's calls are bound to the C runtime
// through its import table, so there the import tables of this program and
// of the DLL are pointed at counting versions instead (the compiler's C++
// runtime is linked into each, and its operator new calls malloc through
// that table as well).
// No test framework here: it would allocate on its own.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "noheap.h"

namespace {

// Counts allocations while a flag is set and runs the registered checks one by one. Static
// initialisers in the check files fill a fixed table through add(), then main() clears the
// counter, switches counting on around a check and reports any count above zero. The allocation
// replacements share the flag and the counter with main(). On Windows they must first be installed
// in the import tables and prove themselves in a trial; elsewhere they are in place from program
// start.
bool counting = false;
std::size_t allocations = 0;

struct registered_check {
    const char *name;
    noheap::check_fn fn;
};
// Fixed storage that is zeroed before any dynamic initialiser runs, so add() works whichever file
// registers first.
registered_check checks[256];
int check_count = 0;

}  // namespace

#if defined(_WIN32)

namespace {

using malloc_fn = void *(__cdecl *)(std::size_t);
using calloc_fn = void *(__cdecl *)(std::size_t, std::size_t);
using realloc_fn = void *(__cdecl *)(void *, std::size_t);
using aligned_malloc_fn = void *(__cdecl *)(std::size_t, std::size_t);
using aligned_realloc_fn = void *(__cdecl *)(void *, std::size_t, std::size_t);
using heap_alloc_fn = LPVOID(WINAPI *)(HANDLE, DWORD, SIZE_T);
using heap_realloc_fn = LPVOID(WINAPI *)(HANDLE, DWORD, LPVOID, SIZE_T);
using local_alloc_fn = HLOCAL(WINAPI *)(UINT, SIZE_T);
using global_alloc_fn = HGLOBAL(WINAPI *)(UINT, SIZE_T);
using virtual_alloc_fn = LPVOID(WINAPI *)(LPVOID, SIZE_T, DWORD, DWORD);

// These stay null until count_allocations_of() finds the matching import. A counting version is
// reached through a replaced slot, and the pointer is filled before the slot changes.
malloc_fn real_malloc = nullptr;
calloc_fn real_calloc = nullptr;
realloc_fn real_realloc = nullptr;
aligned_malloc_fn real_aligned_malloc = nullptr;
aligned_realloc_fn real_aligned_realloc = nullptr;
heap_alloc_fn real_heap_alloc = nullptr;
heap_realloc_fn real_heap_realloc = nullptr;
local_alloc_fn real_local_alloc = nullptr;
global_alloc_fn real_global_alloc = nullptr;
virtual_alloc_fn real_virtual_alloc = nullptr;

// The count goes up before the call, so a request that fails is counted too.
void *__cdecl counting_malloc(std::size_t size) {
    if (counting) ++allocations;
    return real_malloc(size);
}
void *__cdecl counting_calloc(std::size_t count, std::size_t size) {
    if (counting) ++allocations;
    return real_calloc(count, size);
}
// Counts one for a call, even when the block shrinks or stays where it is.
void *__cdecl counting_realloc(void *p, std::size_t size) {
    if (counting) ++allocations;
    return real_realloc(p, size);
}
void *__cdecl counting_aligned_malloc(std::size_t size, std::size_t alignment) {
    if (counting) ++allocations;
    return real_aligned_malloc(size, alignment);
}
void *__cdecl counting_aligned_realloc(void *p, std::size_t size, std::size_t alignment) {
    if (counting) ++allocations;
    return real_aligned_realloc(p, size, alignment);
}
// The system calls are hooked too, for code that bypasses malloc. A HeapAlloc made inside a
// separate C runtime DLL goes through that DLL's own table and is not counted a second time.
LPVOID WINAPI counting_heap_alloc(HANDLE heap, DWORD flags, SIZE_T size) {
    if (counting) ++allocations;
    return real_heap_alloc(heap, flags, size);
}
LPVOID WINAPI counting_heap_realloc(HANDLE heap, DWORD flags, LPVOID p, SIZE_T size) {
    if (counting) ++allocations;
    return real_heap_realloc(heap, flags, p, size);
}
HLOCAL WINAPI counting_local_alloc(UINT flags, SIZE_T size) {
    if (counting) ++allocations;
    return real_local_alloc(flags, size);
}
HGLOBAL WINAPI counting_global_alloc(UINT flags, SIZE_T size) {
    if (counting) ++allocations;
    return real_global_alloc(flags, size);
}
LPVOID WINAPI counting_virtual_alloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
    if (counting) ++allocations;
    return real_virtual_alloc(address, size, type, protect);
}

// The real functions are taken from the import tables as they are replaced.
struct hook {
    // The name is compared exactly with the import name. The last member is the address of a real_
    // pointer, which lets the table walk fill it in.
    const char *name;
    void *replacement;
    void **real;
};
// A new entry needs a real_ pointer and a counting version with the same signature and calling
// convention. The freeing functions need no entry, since the blocks still come from the real
// allocators.
const hook hooks[] = {
    {"malloc", reinterpret_cast<void *>(&counting_malloc),
     reinterpret_cast<void **>(&real_malloc)},
    {"calloc", reinterpret_cast<void *>(&counting_calloc),
     reinterpret_cast<void **>(&real_calloc)},
    {"realloc", reinterpret_cast<void *>(&counting_realloc),
     reinterpret_cast<void **>(&real_realloc)},
    {"_aligned_malloc", reinterpret_cast<void *>(&counting_aligned_malloc),
     reinterpret_cast<void **>(&real_aligned_malloc)},
    {"_aligned_realloc", reinterpret_cast<void *>(&counting_aligned_realloc),
     reinterpret_cast<void **>(&real_aligned_realloc)},
    {"HeapAlloc", reinterpret_cast<void *>(&counting_heap_alloc),
     reinterpret_cast<void **>(&real_heap_alloc)},
    {"HeapReAlloc", reinterpret_cast<void *>(&counting_heap_realloc),
     reinterpret_cast<void **>(&real_heap_realloc)},
    {"LocalAlloc", reinterpret_cast<void *>(&counting_local_alloc),
     reinterpret_cast<void **>(&real_local_alloc)},
    {"GlobalAlloc", reinterpret_cast<void *>(&counting_global_alloc),
     reinterpret_cast<void **>(&real_global_alloc)},
    {"VirtualAlloc", reinterpret_cast<void *>(&counting_virtual_alloc),
     reinterpret_cast<void **>(&real_virtual_alloc)},
};

// Points every import of `module` that names an allocation function at its
// counting version; returns how many entries were replaced.
int count_allocations_of(HMODULE module) {
    // A module handle is the address where the image is loaded, and the offsets in its headers are
    // relative to that address.
    auto *base = reinterpret_cast<unsigned char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return 0;
    int replaced = 0;
    // The descriptor array has no stored length; an entry with a zero Name ends it.
    for (auto *d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         d->Name != 0; ++d) {
        // Two parallel arrays: the first still holds the import names, while the loader has
        // overwritten the second with function addresses. They must advance together.
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto *by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            for (const hook &h : hooks) {
                if (std::strcmp(reinterpret_cast<const char *>(by_name->Name), h.name) != 0) {
                    continue;
                }
                DWORD old = 0;
                // The import table may be read-only after loading, so the slot is made writable
                // for the change and its old protection is put back afterwards.
                if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function,
                                    PAGE_READWRITE, &old)) {
                    std::printf("cannot replace %s in the import table\n", h.name);
                    std::exit(1);
                }
                void *current = reinterpret_cast<void *>(slots->u1.Function);
                // The first address found is kept for both modules: once the program's malloc has
                // been recorded, the library's slot is just redirected. Storing the replacement
                // itself here would make the counting version call itself forever.
                if (*h.real == nullptr && current != h.replacement) *h.real = current;
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(h.replacement);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
                ++replaced;
            }
        }
    }
    return replaced;
}

// The DLL this program is linked against.
const char library_name[] = "orvane_x64_win64.dll";

bool install_counters() {
    // This looks up a module that is already loaded and does not load one, so null means there is
    // nothing to hook.
    HMODULE library = GetModuleHandleA(library_name);
    if (library == nullptr) {
        std::printf("%s is not loaded\n", library_name);
        return false;
    }
    const int in_program = count_allocations_of(GetModuleHandleA(nullptr));
    const int in_library = count_allocations_of(library);
    std::printf("allocation imports counted: %d in the program, %d in %s\n", in_program,
                in_library, library_name);
    // The counters see what they must: an allocation of this program, and
    // one through operator new.
    allocations = 0;
    counting = true;
    // The volatile pointers keep the optimiser from removing allocations whose results are
    // otherwise unused.
    void *volatile p = std::malloc(24);
    int *volatile q = new int(7);
    counting = false;
    std::free(p);
    delete q;
    // One count is expected from malloc and one from operator new. A total of 1 would mean that a
    // route is missed, and 3 that one is counted twice.
    if (allocations != 2) {
        std::printf("the counters saw %zu of 2 allocations\n", allocations);
        return false;
    }
    return true;
}

}  // namespace

#else

// The C library's own entry points. Calling malloc from the replacement below would recurse
// without end.
extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);
extern "C" void __libc_free(void *);

extern "C" void *malloc(std::size_t size) {
    if (counting) ++allocations;
    return __libc_malloc(size);
}
// Both factors are passed on unmultiplied, which leaves the overflow check to the C library.
extern "C" void *calloc(std::size_t count, std::size_t size) {
    if (counting) ++allocations;
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *p, std::size_t size) {
    if (counting) ++allocations;
    return __libc_realloc(p, size);
}
// Blocks come from the __libc_ functions, so they must go back the same way. Releases are not
// counted.
extern "C" void free(void *p) { __libc_free(p); }
// Goes to __libc_malloc directly, because passing through the malloc above would count one
// allocation twice. A size of 0 becomes 1, so that a null result can mean nothing but failure.
void *operator new(std::size_t size) {
    if (counting) ++allocations;
    void *p = __libc_malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
// Forwards without counting, since the scalar form already does.
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { __libc_free(p); }
void operator delete[](void *p) noexcept { __libc_free(p); }
void operator delete(void *p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void *p, std::size_t) noexcept { __libc_free(p); }


#endif

namespace noheap {

int add(const char *name, check_fn fn) {
    // The 257th registration aborts the program before main() starts, rather than writing past the
    // table.
    if (check_count == static_cast<int>(sizeof checks / sizeof checks[0])) std::abort();
    // Just the name pointer is kept, so the text must outlive the run; the macro passes a string
    // literal.
    checks[check_count++] = {name, fn};
    return check_count;
}

// Does not clear the counter, so allocations before and after a pause add up within one check.
void begin() { counting = true; }
void end() { counting = false; }

}  // namespace noheap

int main() {
    std::printf("warming up standard output\n");  // stdout's buffer exists from here on
#if defined(_WIN32)
    // Without working counters a count of zero would prove nothing, so no check is run.
    if (!install_counters()) return 1;
#endif
    int failures = 0;
    for (int i = 0; i < check_count; ++i) {
        allocations = 0;
        noheap::begin();
        checks[i].fn();
        // Counting stops before the result is printed, so that the report cannot add to the count.
        noheap::end();
        if (allocations != 0) {
            std::printf("FAIL %s: %zu heap allocation(s)\n", checks[i].name, allocations);
            ++failures;
        } else {
            std::printf("ok   %s\n", checks[i].name);
        }
    }
    // An empty table would otherwise end with no failures and pass.
    if (check_count == 0) {
        std::printf("no checks registered\n");
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
