#include "RandomHex.h"

#include <cstdint>
#include <random>

namespace korvex::service {

std::string randomHex(std::size_t bytes)
{
    std::random_device random;
    constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes);
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < bytes; ++i, word >>= 8U) {
        if (i % 4 == 0)
            word = random();
        text += Digits[(word >> 4U) & 0xfU];
        text += Digits[word & 0xfU];
    }
    return text;
}

} // namespace korvex::service
