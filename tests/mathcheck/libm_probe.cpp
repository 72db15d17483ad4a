// Prints a hash of the bits of the C library's exp, log and pow on 10^5
// arguments of the GPR kernels' ranges. tools/test.d/35-glibc-baseline.sh
// runs it with and without GLIBC_TUNABLES to see that the tunables really
// select other code in glibc's libm (the library itself does not use it).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

int main() {
    std::uint64_t h = 1469598103934665603u;
    auto mix = [&h](double d) {
        std::uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        h = (h ^ b) * 1099511628211u;
    };
    for (int i = 0; i < 100000; ++i) {
        const double x = -30.0 + 60.0 * i / 100000.0, y = 1.0 + 60.0 * i / 100000.0;
        mix(std::exp(x));
        mix(std::log(y));
        mix(std::pow(y, 0.37 + x / 7.0));
    }
    std::printf("%016llx\n", static_cast<unsigned long long>(h));
    return 0;
}
