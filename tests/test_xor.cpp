// Byte scrambling of double arrays.
#include "fixtures.h"

namespace {

// Copies the object representation, so the tests compare bits: scrambled bytes may form a NaN,
// which as a double would not equal even itself.
std::vector<unsigned char> bytes_of(const std::vector<double> &v) {
    std::vector<unsigned char> b(v.size() * 8);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

}  // namespace

TEST(XorCipher, KeyRestartsAtTheStretchAndRepeatsAcrossValues) {
    std::vector<double> data = {1.5, -2.25, 1e300, 0.0, 7.0};
    const auto before = bytes_of(data);
    xor_cipher_d(data.data(), 1, 3, "abc");
    const auto after = bytes_of(data);
    const char key[] = "abc";
    for (std::size_t k = 0; k < before.size(); ++k) {
        // Start 1 and count 3 cover elements 1 to 3, which are bytes 8 to 31; elements 0 and 4
        // must stay untouched.
        const bool inside = k >= 8 && k < 32;
        // The key position runs on across values: byte 8 takes 'a', and byte 16, the next double,
        // takes key[8 % 3], 'c'. The modulus 3 leaves out the terminating null.
        const unsigned char expected =
            inside ? static_cast<unsigned char>(before[k] ^ key[(k - 8) % 3]) : before[k];
        EXPECT_EQ(after[k], expected) << "byte " << k;
    }
    xor_cipher_d(data.data(), 1, 3, "abc");
    EXPECT_EQ(bytes_of(data), before) << "a second pass restores the data";
}

TEST(XorCipher, SubArrayAndOffsetGiveTheSameBytes) {
    std::vector<double> whole = {3.0, 4.0, 5.0, 6.0};
    std::vector<double> part = {5.0, 6.0};
    xor_cipher_d(whole.data(), 2, 2, "eight-ch");
    xor_cipher_d(part.data(), 0, 2, "eight-ch");
    EXPECT_EQ(std::memcmp(whole.data() + 2, part.data(), 16), 0);
    // An eight-character key combines every value with the same bytes.
    EXPECT_EQ(fixtures::bits_of(part[0]) ^ fixtures::bits_of(5.0),
              fixtures::bits_of(part[1]) ^ fixtures::bits_of(6.0));
}

TEST(XorCipher, EmptyStretchOrKeyChangesNothing) {
    std::vector<double> data = {1.0, 2.0};
    const auto before = bytes_of(data);
    // With a count of zero, even data[0] must keep its bytes.
    xor_cipher_d(data.data(), 0, 0, "key");
    xor_cipher_d(data.data(), 0, 2, "");
    EXPECT_EQ(bytes_of(data), before);
}
