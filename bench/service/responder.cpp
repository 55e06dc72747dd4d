// The limit of korvex-scan --serve's benchmark: the least a server can do
// to answer its status request. One blocking socket loop on 127.0.0.1,
// one connection at a time: for each request on it (its head, up to the
// blank line; the status request has no body) it writes the same bytes,
// the real server's reply, which bench/service/bench.py captured from it
// into REPLY-FILE at the start. It prints its port, then serves until it
// is ended.
//
//     bench-service-responder REPLY-FILE
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

#if defined(_WIN32)
using Socket = SOCKET;
const Socket noSocket = INVALID_SOCKET;
using Length = int;
constexpr int sendFlags = 0;
void closeSocket(Socket socket) { closesocket(socket); }
#else
using Socket = int;
const Socket noSocket = -1;
using Length = std::size_t;
constexpr int sendFlags = MSG_NOSIGNAL; // a client gone is no reason to end
void closeSocket(Socket socket) { close(socket); }
#endif

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench-service-responder: %s\n", what);
    std::exit(EXIT_FAILURE);
}

bool sendAll(Socket client, std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto sent = send(client, bytes.data(), static_cast<Length>(bytes.size()), sendFlags);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Answers each request of one connection until the client closes it.
void answer(Socket client, const std::string &reply)
{
    constexpr std::string_view headEnd = "\r\n\r\n";
    std::string pending;
    char buffer[4096];
    for (;;) {
        const auto got = recv(client, buffer, static_cast<Length>(sizeof buffer), 0);
        if (got <= 0)
            return;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending.find(headEnd); end != std::string::npos; end = pending.find(headEnd)) {
            pending.erase(0, end + headEnd.size());
            if (!sendAll(client, reply))
                return;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        fail("usage: bench-service-responder REPLY-FILE");
    std::ifstream file(argv[1], std::ios::binary);
    const std::string reply{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file || reply.empty())
        fail("no reply to give");

#if defined(_WIN32)
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0)
        fail("no Winsock");
#endif
    const Socket listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    auto *const generic = reinterpret_cast<sockaddr *>(&address);
    auto size = static_cast<socklen_t>(sizeof address);
    if (listener == noSocket || bind(listener, generic, size) != 0 || listen(listener, SOMAXCONN) != 0
        || getsockname(listener, generic, &size) != 0)
        fail("cannot listen on 127.0.0.1");
    std::printf("%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
    std::fflush(stdout);

    for (;;) {
        const Socket client = accept(listener, nullptr, nullptr);
        if (client == noSocket)
            fail("accept failed");
        answer(client, reply);
        closeSocket(client);
    }
}
