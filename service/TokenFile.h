// The token: a new one, or that of --token-file, read from a file of the
// user's own or made there when the file is missing.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

namespace korvex::service {

// The most of a token file that is read: far more than any token, and
// whatever else the path names (a file being filled, a huge one) is never
// read further.
inline constexpr std::size_t TokenFileLimit = 4096;

// A new random token: 256 bits as 64 hexadecimal digits.
[[nodiscard]] std::string newToken();

// Why the token of --token-file could not be had.
struct TokenFileError
{
    std::string text;
};

// The token in path: its one line of text, blank lines and blanks around
// it left out. The file must be a regular file of at most TokenFileLimit
// bytes and, on POSIX systems, the user's own that no other user may read
// or write. When it is missing, a new token is written to a temporary file
// of mode 0600 beside it and linked to path, so that path appears whole;
// when another start linked its own first, that one's token is read.
[[nodiscard]] std::variant<std::string, TokenFileError> tokenFromFile(const std::string &path);

} // namespace korvex::service
