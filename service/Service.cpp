#include "Service.h"

#include "Access.h"
#include "Board.h"
#include "ExitStatus.h"
#include "ListenAddress.h"
#include "Quote.h"
#include "RandomHex.h"
#include "Runner.h"
#include "Server.h"
#include "TokenFile.h"

namespace korvex::service {

namespace {

// 64 bits: a client that sees another one knows the service restarted.
std::string instanceId() { return randomHex(8); }

// The address printed for the page. A new token goes as the password of the
// URL's user part, which Chromium keeps out of its history (a query or a
// fragment is stored there with the rest of the address); the page reads it
// and opens its address again without it. Hexadecimal, it needs no escape.
// A token from --token-file stays out of the address, and so out of a
// journal or a mail that keeps the line: the command line names the file.
std::string pageAddress(const std::string &hostPort, std::optional<std::string_view> token)
{
    return "http://" + (token ? "token:" + std::string(*token) + "@" : std::string()) + hostPort + "/";
}

} // namespace

bool isListenAddress(std::string_view text) { return parseListenAddress(text).has_value(); }

Service::Service(Settings settings, DeviceLibrary &device, Output output)
    : m_settings(std::move(settings)), m_device(device), m_output(std::move(output)), m_inbox(std::make_shared<Inbox>())
{}

Service::~Service() = default;

std::function<void(int)> Service::stopper() const
{
    return [inbox = m_inbox](int status) { inbox->post({SignalStop{status}, nullptr}); };
}

int Service::run()
{
    const std::optional<ListenAddress> listen = parseListenAddress(m_settings.listen);
    if (!listen) {
        m_output.note("--serve " + korvex::quoted(m_settings.listen)
                      + ": not [ADDRESS:]PORT with a port from 0 to 65535");
        return ExitUsage;
    }
    std::string token;
    if (m_settings.tokenFile) {
        std::variant<std::string, TokenFileError> read = tokenFromFile(*m_settings.tokenFile);
        if (const auto *error = std::get_if<TokenFileError>(&read)) {
            m_output.note(error->text);
            return ExitUsage;
        }
        token = std::get<std::string>(read);
    } else {
        token = newToken();
    }

    Board board(instanceId());
    Server server(board, *m_inbox);
    if (const std::optional<std::string> error = server.listen(listen->address, listen->port)) {
        m_output.note("--serve " + korvex::quoted(m_settings.listen) + ": cannot listen there: " + *error);
        return ExitUsage;
    }
    AccessRules rules;
    rules.token = token;
    rules.port = std::to_string(server.port());
    // Printed as given ("localhost" among them); a Host header may name the
    // address bound, or on loopback localhost.
    const bool v6 = listen->address.find(':') != std::string::npos;
    const std::string host = (v6 ? "[" + listen->address + "]" : listen->address) + ":" + rules.port;
    rules.hostPort = server.host() + ":" + rules.port;
    rules.loopback = server.loopback();
    rules.allowedHosts = m_settings.allowedHosts;
    if (!rules.loopback)
        m_output.note("warning: " + host
                      + " is not a loopback address: the traffic, the token with it, is not encrypted");
    server.start(rules);
    if (m_output.listening)
        m_output.listening(
            pageAddress(host, m_settings.tokenFile ? std::nullopt : std::optional<std::string_view>(token)));

    Runner runner(m_device, board, *m_inbox, m_settings, m_output);
    const int status = runner.run();
    server.close();
    return status;
}

} // namespace korvex::service
