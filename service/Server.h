// The HTTP side of the service, on a thread of its own: it accepts the
// connections, checks each request's access, answers the status, the
// messages and the event stream from the board and the page's files from
// web/ at once, and hands every command to the run's thread through the
// inbox, answering once the command has been carried out. It never calls
// the device library.
#pragma once

#include "Access.h"
#include "Board.h"
#include "Inbox.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvex::service {

class Server
{
public:
    Server(Board &board, Inbox &inbox);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    Server(Server &&) = delete;
    Server &operator=(Server &&) = delete;

    // Binds address (an IP address) and port (0: a free one), without
    // sharing the port with any other socket; the reason on failure.
    std::optional<std::string> listen(const std::string &address, std::uint16_t port);
    // The port bound.
    [[nodiscard]] std::uint16_t port() const;
    [[nodiscard]] bool loopback() const;
    // The address bound, as a Host header names it: "127.0.0.1", "[::1]".
    [[nodiscard]] std::string host() const;

    // Starts serving with these rules, on the server's own thread.
    void start(AccessRules rules);
    // Lets the event streams send their last events, for at most 1.5 s,
    // while every new request gets 503; then stops accepting, closes every
    // connection and waits for the thread.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace korvex::service
