// The ten GPR kernels on feature vectors of 0 to 12 values, with kernel
// parameters that are ordinary (positive) or of any kind, and b equal to a
// or not.
//
// Invariants: a and b keep their bits; k(a, b) and k(b, a) are the same
// value (the sign of a NaN aside); with b = a (finite) or no features and ordinary parameters the
// value is sigma squared exactly.
#include <cmath>
#include <cstdint>

#include "fuzz_checks.h"
#include "fuzz_records.h"

namespace {

using kernel_fn = double (*)(uint32_t, const double *, const double *, const double *);

struct kernel {
    kernel_fn fn;
    bool ard, rational;
};

constexpr kernel kernels[10] = {
    {squared_exp_kernel, false, false},     {exp_kernel, false, false},
    {matern32_kernel, false, false},        {matern52_kernel, false, false},
    {rationalquadratic_kernel, false, true}, {ard_squared_exp_kernel, true, false},
    {ard_exp_kernel, true, false},          {ard_matern32_kernel, true, false},
    {ard_matern52_kernel, true, false},     {ard_rationalquadratic_kernel, true, true},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::input in(data, size);
    const kernel &k = kernels[in.byte() % 10];
    const std::uint32_t d = in.in(0, 12);
    const std::size_t count = (k.ard ? d : 1) + (k.rational ? 1 : 0) + 1;
    fuzz::buffer<double> theta(count), a(d), b(d);
    const bool ordinary = in.chance(2);
    if (ordinary) {
        for (double &t : theta) t = in.positive();
    } else {
        in.fill(theta.data(), count);
    }
    in.fill(a.data(), d);
    const bool same = in.chance(2);
    if (same) {
        for (std::uint32_t j = 0; j < d; ++j) b[j] = a[j];
    } else {
        in.fill(b.data(), d);
    }
    const std::vector<double> a0(a.begin(), a.end()), b0(b.begin(), b.end());

    const double ab = k.fn(d, theta.data(), a.data(), b.data());
    const double ba = k.fn(d, theta.data(), b.data(), a.data());
    FUZZ_CHECK(fuzz::same_value(ab, ba), "k(a, b) %a and k(b, a) %a", ab, ba);
    for (std::uint32_t j = 0; j < d; ++j) {
        FUZZ_CHECK(fuzz::same_bits(a[j], a0[j]) && fuzz::same_bits(b[j], b0[j]),
                   "inputs changed at %u", j);
    }
    bool finite = true;
    for (double v : a) finite = finite && std::isfinite(v);
    if (ordinary && (d == 0 || (same && finite))) {
        const double sigma = theta[count - 1];
        FUZZ_CHECK(fuzz::same_bits(ab, sigma * sigma), "k(a, a) is %a, sigma^2 %a", ab,
                   sigma * sigma);
    }
    return 0;
}
