// Who may use the service: the token every request carries, and the Host
// and Origin a browser sends, checked before a request is read any further.
#pragma once

#include "Request.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::service {

struct AccessRules
{
    std::string token;
    // The address and port the server listens on, as a Host header names
    // them: "127.0.0.1:8080", "[::1]:8080".
    std::string hostPort;
    std::string port;
    bool loopback = true;
    // On an address that is not a loopback one: the Host names allowed (any
    // port); empty: any Host, the token alone guards.
    std::vector<std::string> allowedHosts;
};

struct RequestHead
{
    std::string_view method;
    std::string_view target;
    std::string_view host;
    std::string_view origin; // empty when the request has none
    std::string_view authorization;
};

// The error a request gets before anything else is done with it: 403 for a
// Host or an Origin other than the server's own, 401 without the token.
[[nodiscard]] std::optional<HttpError> checkAccess(const AccessRules &rules, const RequestHead &head);

} // namespace korvex::service
