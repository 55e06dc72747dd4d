/*
 * Cleans a message into one string and hands it to the standard error descriptor with raw write(),
 * bypassing stdio's buffer.
 */
#include "Diagnostics.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace qzsim {

void report(std::string_view message) noexcept
{
    try {
        std::string line = "QZ_USB2k simulator: ";
        line.reserve(line.size() + message.size() + 1);
        // Through the unsigned cast, UTF-8 bytes such as 0xC3, negative where char is signed, pass
        // unchanged.
        for (char c : message)
            line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
        line.push_back('\n');
        const char *p = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t n = ::write(STDERR_FILENO, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            // Giving up on zero as well keeps the loop from spinning without progress.
            if (n <= 0)
                return;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    } catch (...) {
        // Out of memory while reporting: nothing sensible is left to do.
    }
}

std::string errorText(int error) { return std::generic_category().message(error); }

} // namespace qzsim
