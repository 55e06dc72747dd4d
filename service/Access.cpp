#include "Access.h"

#include "Metrics.h"

#include <algorithm>

namespace korvex::service {

namespace {

// The same time for every token of the same length, wherever they differ.
bool sameToken(std::string_view given, std::string_view token)
{
    if (given.size() != token.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return result;
}

// The name of a Host header, without its port.
std::string_view hostName(std::string_view host)
{
    if (host.starts_with('['))
        return host.substr(0, host.find(']') + 1);
    return host.substr(0, host.rfind(':'));
}

bool hostAllowed(const AccessRules &rules, std::string_view host)
{
    const std::string given = lower(host);
    if (rules.loopback)
        return given == rules.hostPort || given == "localhost:" + rules.port;
    if (rules.allowedHosts.empty())
        return !given.empty();
    const std::string name = lower(hostName(given));
    return std::any_of(rules.allowedHosts.begin(), rules.allowedHosts.end(),
                       [&](const std::string &allowed) { return lower(allowed) == name; });
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<HttpError> checkAccess(const AccessRules &rules, const RequestHead &head)
{
    if (!hostAllowed(rules, head.host))
        return HttpError{403, ErrorCode::ForbiddenHost, "the Host header names another server"};
    // A browser's request from a page of another origin: never let it act,
    // even with the token.
    if (!head.origin.empty() && lower(head.origin) != "http://" + lower(head.host))
        return HttpError{403, ErrorCode::ForbiddenOrigin, "requests from another origin are refused"};
    // The page's own files hold no secret, so a GET or a HEAD outside the API
    // and /metrics needs no token: the page takes it from the address it was
    // opened with.
    const bool get = head.method == "GET" || head.method == "HEAD";
    if (get && !head.target.starts_with("/api/") && !isMetricsTarget(head.target))
        return std::nullopt;
    bool authorised = false;
    constexpr std::string_view Bearer = "bearer ";
    if (head.authorization.size() > Bearer.size() && lower(head.authorization.substr(0, Bearer.size())) == Bearer)
        authorised = sameToken(trimmed(head.authorization.substr(Bearer.size())), rules.token);
    else if (get)
        authorised = sameToken(queryValue(head.target, "token").value_or(""), rules.token);
    if (!authorised)
        return HttpError{401, ErrorCode::Unauthorized,
                         "a valid token is needed: Authorization: Bearer TOKEN, or ?token=TOKEN on a GET"};
    return std::nullopt;
}

} // namespace korvex::service
