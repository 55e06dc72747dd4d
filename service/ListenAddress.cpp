#include "ListenAddress.h"

#include <charconv>

namespace korvex::service {

std::optional<ListenAddress> parseListenAddress(std::string_view text)
{
    ListenAddress listen;
    std::string_view port = text;
    if (text.starts_with('[')) {
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos)
            return std::nullopt;
        listen.address = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        listen.address = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || listen.address.empty() || error != std::errc{} || end != port.data() + port.size()
        || value > 65535)
        return std::nullopt;
    listen.port = static_cast<std::uint16_t>(value);
    return listen;
}

} // namespace korvex::service
