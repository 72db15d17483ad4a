// Turning fuzz bytes into counts, windows, texts and doubles.
//
// Every harness decodes its input with these helpers, so that any byte string
// becomes a valid record: counts land in small bounded ranges and every array
// is sized from them. Reading past the end of the input yields zero bytes, so
// a short input is a complete scenario too (mostly zeros), and the decoding
// is a pure function of the bytes: decoding the same input twice builds two
// records with identical contents.
#ifndef ORVANE_FUZZ_INPUT_H
#define ORVANE_FUZZ_INPUT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace fuzz {

class input {
public:
    input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    std::uint16_t u16() {
        const std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | (std::uint16_t{byte()} << 8));
    }

    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{byte()} << (8 * i);
        return v;
    }

    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{byte()} << (8 * i);
        return v;
    }

    // A count in lo..hi (hi - lo below 65536); one byte when the range fits
    // in one, so that small counts cost one input byte.
    std::uint32_t in(std::uint32_t lo, std::uint32_t hi) {
        const std::uint32_t span = hi - lo + 1;
        const std::uint32_t raw = span <= 256 ? byte() : u16();
        return lo + raw % span;
    }

    std::int32_t in_signed(std::int32_t lo, std::int32_t hi) {
        return lo + static_cast<std::int32_t>(in(0, static_cast<std::uint32_t>(hi - lo)));
    }

    bool chance(std::uint32_t one_in) { return in(0, one_in - 1) == 0; }

    template <typename T, std::size_t N>
    const T &pick(const T (&choices)[N]) {
        return choices[in(0, static_cast<std::uint32_t>(N - 1))];
    }

    // A double of one of several kinds, chosen by a tag byte: the special
    // values (NaN of both signs and with a payload, the infinities, both
    // zeros, subnormals, the extremes), plain small numbers, numbers of any
    // magnitude, and raw bit patterns.
    double value() {
        const std::uint8_t tag = byte();
        switch (tag % 8) {
            case 0:
            case 1:
                return special(byte());
            case 2:
            case 3:
            case 4:
                // Multiples of 1/16 in -2048 .. 2048: spectra, limits and
                // percentages of ordinary size.
                return static_cast<double>(static_cast<std::int16_t>(u16())) / 16.0;
            case 5:
            case 6: {
                const std::uint64_t bits = u64();
                double v;
                std::memcpy(&v, &bits, sizeof v);
                return v;
            }
            default: {
                const double mantissa = static_cast<double>(static_cast<std::int16_t>(u16()));
                const int exponent = static_cast<int>(byte() % 61) - 30;
                return mantissa * std::pow(10.0, exponent);
            }
        }
    }

    // A positive number of ordinary size (0.0625 .. 16).
    double positive() { return static_cast<double>(in(1, 256)) / 16.0; }

    static double special(std::uint8_t which) {
        constexpr double inf = std::numeric_limits<double>::infinity();
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        static constexpr double table[] = {
            0.0,
            -0.0,
            1.0,
            -1.0,
            nan,
            -nan,
            inf,
            -inf,
            std::numeric_limits<double>::denorm_min(),
            -std::numeric_limits<double>::denorm_min(),
            std::numeric_limits<double>::min(),
            std::numeric_limits<double>::max(),
            -std::numeric_limits<double>::max(),
            std::numeric_limits<double>::epsilon(),
            0.1,
            0.2,
            0.5,
            2.0,
            10.0,
            20.0,
            100.0,
            1e300,
            -1e300,
            1e-300,
            4.4478,
            3.0,
            60.0,
            -99.0,
            80.0,
            -40.0,
        };
        constexpr std::size_t count = sizeof table / sizeof table[0];
        if (which % 16 == 15) {
            // A quiet NaN with a payload in its low bits.
            const std::uint64_t bits = 0x7ff8000000000000ULL | (0x1234ULL + which);
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        return table[which % count];
    }

    // Fills x[0..n-1] in one of several patterns chosen by a mode byte, so
    // that long arrays cost few input bytes: a value per element, one value
    // for all, a quadratic a + b i + c i^2, or a quadratic with a few
    // elements replaced by values of any kind.
    void fill(double *x, std::size_t n) {
        const std::uint8_t mode = byte() % 4;
        if (mode == 0) {
            for (std::size_t i = 0; i < n; ++i) x[i] = value();
            return;
        }
        if (mode == 1) {
            const double v = value();
            for (std::size_t i = 0; i < n; ++i) x[i] = v;
            return;
        }
        const double a = value();
        const double b = value();
        const double c = static_cast<double>(static_cast<std::int8_t>(byte())) / 64.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i);
            x[i] = (a + b * t) + c * t * t;
        }
        if (mode == 3 && n > 0) {
            const std::uint32_t replaced = in(1, 4);
            for (std::uint32_t k = 0; k < replaced; ++k) {
                x[in(0, static_cast<std::uint32_t>(n - 1))] = value();
            }
        }
    }

    // An axis of n values. Most modes give a strictly increasing axis (what
    // the library asks of a pixel axis); one mode gives any values at all,
    // which the resampling must survive without reading off its arrays.
    void axis(double *x, std::size_t n) {
        const std::uint8_t mode = byte() % 8;
        if (mode == 7) {
            fill(x, n);
            return;
        }
        double start = static_cast<double>(static_cast<std::int16_t>(u16())) / 4.0;
        if (mode == 6) start = value();
        if (mode < 4) {
            const double step = positive();
            for (std::size_t i = 0; i < n; ++i) x[i] = start + step * static_cast<double>(i);
            return;
        }
        double v = start;
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = v;
            v = v + positive();
        }
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace fuzz

#endif
