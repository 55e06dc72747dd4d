// Who may use the service, for the rules that the program's own table
// (cases.py) cannot reach through its sockets: the tests bind loopback
// only, so the Host rules of any other address, with and without
// --allow-host, are checked here on the rules alone. Nothing listens.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include "Access.h"

#include <doctest/doctest.h>

#include <string>

using namespace korvex::service;

namespace {

constexpr const char *Token = "0123456789abcdef0123456789abcdef";

AccessRules loopbackRules()
{
    AccessRules rules;
    rules.token = Token;
    rules.hostPort = "127.0.0.1:8080";
    rules.port = "8080";
    return rules;
}

// An address of the documentation range, as a LAN's would be.
AccessRules otherRules(std::vector<std::string> allowed)
{
    AccessRules rules;
    rules.token = Token;
    rules.hostPort = "192.0.2.10:8080";
    rules.port = "8080";
    rules.loopback = false;
    rules.allowedHosts = std::move(allowed);
    return rules;
}

} // namespace

TEST_CASE("Host, Origin and token: the first check that fails answers")
{
    const std::string bearer = std::string("Bearer ") + Token;
    const std::string query = std::string("/api/v1/status?token=") + Token;
    // RequestHead holds views: every text the rows name lives here.
    const std::string prefix = bearer.substr(0, 20);
    const std::string lowerCase = std::string("bearer ") + Token;
    struct Row
    {
        const char *what;
        AccessRules rules;
        RequestHead head;
        int status; // 0: let through
    };
    const Row rows[] = {
        // Loopback: the server's own address and port, or localhost with that port.
        {"loopback, its own Host", loopbackRules(), {"POST", "/api/v1/connect", "127.0.0.1:8080", "", bearer}, 0},
        {"loopback, localhost", loopbackRules(), {"POST", "/api/v1/connect", "LocalHost:8080", "", bearer}, 0},
        {"loopback, another port", loopbackRules(), {"POST", "/api/v1/connect", "localhost:9090", "", bearer}, 403},
        {"loopback, a rebound name", loopbackRules(), {"GET", query, "evil.example:8080", "", ""}, 403},
        {"loopback, no Host", loopbackRules(), {"GET", query, "", "", ""}, 403},
        // Any other address: the token alone, unless Host names are allowed.
        {"other, any Host", otherRules({}), {"POST", "/api/v1/connect", "rig-3.lab:8080", "", bearer}, 0},
        {"other, no Host", otherRules({}), {"POST", "/api/v1/connect", "", "", bearer}, 403},
        {"other, an allowed name at any port", otherRules({"Rig-3.lab"}), {"GET", query, "rig-3.LAB:80", "", ""}, 0},
        {"other, an allowed IPv6 name", otherRules({"[fd00::3]"}), {"GET", query, "[FD00::3]:8080", "", ""}, 0},
        {"other, a name not allowed", otherRules({"rig-3.lab"}), {"GET", query, "rig-4.lab:8080", "", ""}, 403},
        {"other, a longer name", otherRules({"rig-3.lab"}), {"GET", query, "rig-3.lab.evil:8080", "", ""}, 403},
        // Origin: a browser's page of the server's own origin only.
        {"own Origin", otherRules({}), {"POST", "/", "rig-3.lab:8080", "http://rig-3.lab:8080", bearer}, 0},
        {"foreign Origin with the token",
         otherRules({}),
         {"POST", "/", "rig-3.lab:8080", "http://a.example", bearer},
         403},
        // The page's files: no token, but the Host and Origin rules.
        {"the page without the token", loopbackRules(), {"GET", "/", "127.0.0.1:8080", "", ""}, 0},
        {"a file without the token", loopbackRules(), {"GET", "/panel.js", "127.0.0.1:8080", "", ""}, 0},
        {"the page for a rebound name", loopbackRules(), {"GET", "/", "evil.example:8080", "", ""}, 403},
        {"a file for a foreign Origin",
         loopbackRules(),
         {"GET", "/panel.js", "127.0.0.1:8080", "http://a.example", ""},
         403},
        {"a POST to the page's path", loopbackRules(), {"POST", "/", "127.0.0.1:8080", "", ""}, 401},
        {"an API path beside the version", loopbackRules(), {"GET", "/api/v2/status", "127.0.0.1:8080", "", ""}, 401},
        // Prometheus's scrape: the token, like the API, on a GET or a HEAD.
        {"/metrics without the token", loopbackRules(), {"GET", "/metrics", "127.0.0.1:8080", "", ""}, 401},
        {"/metrics' head without it", loopbackRules(), {"HEAD", "/metrics?x=1", "127.0.0.1:8080", "", ""}, 401},
        {"/metrics with it", loopbackRules(), {"GET", "/metrics", "127.0.0.1:8080", "", bearer}, 0},
        {"/metrics for a rebound name", loopbackRules(), {"GET", "/metrics", "evil.example:8080", "", bearer}, 403},
        // The token: Bearer on any request, the query on a GET only.
        {"no token", loopbackRules(), {"GET", "/api/v1/status", "127.0.0.1:8080", "", ""}, 401},
        {"a wrong token", loopbackRules(), {"GET", "/api/v1/status?token=0123", "127.0.0.1:8080", "", ""}, 401},
        {"the token's prefix", loopbackRules(), {"POST", "/", "127.0.0.1:8080", "", prefix}, 401},
        {"the query on a POST", loopbackRules(), {"POST", query, "127.0.0.1:8080", "", ""}, 401},
        {"bearer in lower case", loopbackRules(), {"POST", "/", "127.0.0.1:8080", "", lowerCase}, 0},
    };
    for (const Row &row : rows) {
        INFO(std::string(row.what));
        const std::optional<HttpError> error = checkAccess(row.rules, row.head);
        CHECK((error ? error->status : 0) == row.status);
    }
}
