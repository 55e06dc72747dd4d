// Random text for names that must not be guessed or repeated: the token,
// the instance of a run, a temporary file's name.
#pragma once

#include <cstddef>
#include <string>

namespace korvex::service {

// bytes random bytes from std::random_device, as 2 * bytes lowercase
// hexadecimal digits.
[[nodiscard]] std::string randomHex(std::size_t bytes);

} // namespace korvex::service
