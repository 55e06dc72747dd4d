// The address and port of korvex-scan --serve, as the command line gives
// them: "8080", "127.0.0.1:0", "[::1]:8080".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex::service {

struct ListenAddress
{
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
};
[[nodiscard]] std::optional<ListenAddress> parseListenAddress(std::string_view text);

} // namespace korvex::service
