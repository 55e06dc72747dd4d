#include "Server.h"

#include "Assets.h"
#include "Framing.h"
#include "Metrics.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

namespace korvex::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// How long a new connection may take to send its first request's headers.
constexpr std::chrono::seconds FirstHeaderTimeout{3};
// How long a client may take to send a request's headers (also the idle
// time of a kept-alive connection), and its body.
constexpr std::chrono::seconds HeaderTimeout{10};
constexpr std::chrono::seconds BodyTimeout{10};
// How long a write may wait for a client that does not read.
constexpr std::chrono::seconds WriteTimeout{30};
// How long the streams' last events may take once the server closes (the
// drain, while new requests get 503): then every connection is cut, a write
// in flight among them.
constexpr std::chrono::milliseconds CloseWriteTimeout{1500};
// A comment on the event stream this often keeps proxies from closing it.
constexpr std::chrono::seconds KeepAliveEvery{15};
// Connections admitted at once (those that sent an authorised request), the
// event streams among them.
constexpr std::size_t MaxConnections = 256;
// Connections not admitted yet: past this, the oldest is dropped.
constexpr std::size_t MaxWaiting = 64;
// The pause of accept when it failed (out of descriptors, typically): a
// failing accept is retried at this pace, never in a busy loop.
constexpr std::chrono::milliseconds AcceptBackoff{100};

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// A request that is not served: the reply that ends its connection (none
// with NoReply), in the request's HTTP version.
struct Refusal
{
    HttpError error;
    unsigned version = 11;
};

constexpr std::string_view JsonType = "application/json; charset=utf-8";

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }
beast::string_view view(std::string_view text) { return {text.data(), text.size()}; }

// A field's value; empty when the request has none.
template <typename Field>
std::string_view fieldValue(const HttpRequest &request, Field field)
{
    const auto found = request.find(field);
    return found != request.end() ? view(found->value()) : std::string_view();
}

// What the access rules read of a request.
RequestHead accessHead(const HttpRequest &head)
{
    return {view(head.method_string()), view(head.target()), fieldValue(head, http::field::host),
            fieldValue(head, http::field::origin), fieldValue(head, http::field::authorization)};
}

// What a request asks: an event stream's also by the Last-Event-ID of an
// EventSource that reconnects.
std::variant<Command, HttpError> commandOf(const HttpRequest &request)
{
    return withLastEventId(parseRequest(view(request.method_string()), view(request.target()),
                                        fieldValue(request, http::field::content_type), request.body()),
                           fieldValue(request, "Last-Event-ID"));
}

// The answer to a command from the run's thread, awaited without holding
// the server's thread.
template <typename Token>
auto runCommand(Inbox &inbox, Inbox::Item item, Token &&token)
{
    return asio::async_initiate<Token, void(Reply)>(
        [&inbox](auto handler, Inbox::Item item) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto executor = asio::get_associated_executor(*shared);
            item.done = [shared, executor](Reply reply) {
                asio::post(executor, [shared, reply = std::move(reply)]() mutable { (*shared)(std::move(reply)); });
            };
            if (!inbox.post(item))
                item.done(stoppingReply());
        },
        token, std::move(item));
}

// A command that the run's thread carries out: the change it asks of the
// state, and the inbox's item.
struct Job
{
    Change change;
    Inbox::Item item;
};

std::optional<Job> jobOf(const Command &command)
{
    if (std::holds_alternative<Connect>(command))
        return Job{Change::Connect, {Connect{}, {}}};
    if (const auto *start = std::get_if<StartScan>(&command))
        return Job{Change::StartScan, {*start, {}}};
    if (std::holds_alternative<StopScan>(command))
        return Job{Change::StopScan, {StopScan{}, {}}};
    if (const auto *mark = std::get_if<MarkScan>(&command))
        return Job{Change::Mark, {*mark, {}}};
    return std::nullopt;
}

// The headers of every response: its type, and that it is neither stored
// nor read as another type.
void setCommonHeaders(HttpResponse &response, std::string_view contentType)
{
    response.set(http::field::content_type, view(contentType));
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
}

// A whole response, its length given.
HttpResponse makeResponse(int status, unsigned version, bool keepAlive, std::string_view contentType,
                          std::string_view body, std::span<const web::Header> headers = {})
{
    HttpResponse response{static_cast<http::status>(status), version};
    setCommonHeaders(response, contentType);
    for (const web::Header &header : headers)
        response.set(view(header.name), view(header.value));
    response.keep_alive(keepAlive);
    response.body() = std::string(body);
    response.prepare_payload();
    return response;
}

HttpResponse jsonResponse(unsigned version, bool keepAlive, const Reply &reply)
{
    HttpResponse response = makeResponse(reply.status, version, keepAlive, JsonType, reply.body);
    for (const auto &[name, value] : reply.headers)
        response.set(view(std::string_view(name)), view(std::string_view(value)));
    return response;
}

HttpResponse jsonResponse(const HttpRequest &request, const Reply &reply)
{
    return jsonResponse(request.version(), request.keep_alive(), reply);
}

Reply errorOf(const HttpError &error) { return errorReply(error); }

// One of the page's files (web/), or 404.
HttpResponse fileResponse(const HttpRequest &request, std::string_view path, bool allowed)
{
    const std::optional<web::Response> file = web::response(path);
    if (!file)
        return jsonResponse(request, errorOf(noSuchResource()));
    if (!allowed)
        return jsonResponse(request, errorOf(methodNotAllowed(AssetMethods)));
    return makeResponse(200, request.version(), request.keep_alive(), file->contentType, file->body, file->headers);
}

// GET /metrics, scraped from the board and the system; 405 for another method.
HttpResponse metricsResponse(const HttpRequest &request, Board &board)
{
    if (request.method() != http::verb::get && request.method() != http::verb::head)
        return jsonResponse(request, errorOf(methodNotAllowed(AssetMethods)));
    return makeResponse(200, request.version(), request.keep_alive(), MetricsType, scrape(board));
}

// The response to a HEAD: the GET's head, its length among it, alone.
void dropBody(HttpResponse &response)
{
    const std::size_t length = response.body().size();
    response.body().clear();
    response.content_length(length);
}

bool outOfDescriptors(const boost::system::error_code &error)
{
    return error == asio::error::no_descriptors || error == asio::error::no_buffer_space
           || error == asio::error::no_memory || error == boost::system::errc::too_many_files_open_in_system;
}

} // namespace

struct Server::Impl
{
    struct Session;
    using Sessions = std::list<std::shared_ptr<Session>>;
    struct Session
    {
        explicit Session(tcp::socket socket) : stream(std::move(socket)), wake(stream.get_executor()) {}
        beast::tcp_stream stream;
        asio::steady_timer wake; // an event stream's: new events, or the keep-alive comment
        bool streaming = false;  // an event stream
        bool closing = false;
        Sessions *list = nullptr; // waiting or admitted; none once dropped
        Sessions::iterator place;
    };

    Impl(Board &board, Inbox &inbox) : board(board), inbox(inbox) {}

    awaitable<void> accept();
    awaitable<void> serve(std::shared_ptr<Session> session);
    awaitable<std::variant<HttpRequest, Refusal>> read(Session &session, beast::flat_buffer &buffer);
    std::optional<HttpError> headRefusal(Session &session, const http::request_parser<http::string_body> &parser);
    std::optional<HttpError> admit(Session &session);
    awaitable<HttpResponse> handle(const HttpRequest &request, std::variant<Command, HttpError> parsed);
    static awaitable<bool> write(Session &session, HttpResponse &response);
    static awaitable<void> refuse(Session &session, const Refusal &refusal);
    static awaitable<void> drain(Session &session);
    void end(Session &session);
    [[nodiscard]] bool streaming() const;
    void finish();
    bool dropOldestWaiting();
    static void hangUp(Session &session);
    awaitable<void> events(std::shared_ptr<Session> session, std::uint64_t after);

    Board &board;
    Inbox &inbox;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer backoff{io};  // accept's pause after a failure
    asio::steady_timer deadline{io}; // the end of the streams' last writes at close
    AccessRules rules;
    // The server's thread only: the connections that have not sent an
    // authorised request yet, oldest first, and those that have.
    Sessions waiting;
    Sessions admitted;
    bool closing = false;  // draining: the streams send their last events
    bool finished = false; // every connection cut, nothing accepted
    std::thread thread;
};

Server::Server(Board &board, Inbox &inbox) : m_impl(std::make_unique<Impl>(board, inbox)) {}

Server::~Server() { close(); }

std::optional<std::string> Server::listen(const std::string &address, std::uint16_t port)
{
    boost::system::error_code error;
    const asio::ip::address ip = asio::ip::make_address(address == "localhost" ? "127.0.0.1" : address, error);
    if (error)
        return "not an IP address";
    const tcp::endpoint endpoint(ip, port);
    tcp::acceptor &acceptor = m_impl->acceptor;
    if (acceptor.open(endpoint.protocol(), error))
        return error.message();
#if defined(_WIN32)
    // Windows lets a second socket bind a port that another holds with
    // SO_REUSEADDR: never set it, and hold the port alone.
    using ExclusiveAddressUse = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(ExclusiveAddressUse(true), error);
#else
    // On Linux SO_REUSEADDR only lets a restart bind past TIME_WAIT; a port
    // that is listened on stays taken (and SO_REUSEPORT is never set).
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
    if (!error && ip.is_v6())
        acceptor.set_option(asio::ip::v6_only(true), error);
    // A socket option that cannot be set refuses the port as a failed bind
    // does: listening without it could share the port.
    if (error || acceptor.bind(endpoint, error) || acceptor.listen(asio::socket_base::max_listen_connections, error)) {
        acceptor.close();
        return error.message();
    }
    return std::nullopt;
}

std::uint16_t Server::port() const { return m_impl->acceptor.local_endpoint().port(); }

bool Server::loopback() const { return m_impl->acceptor.local_endpoint().address().is_loopback(); }

std::string Server::host() const
{
    const asio::ip::address address = m_impl->acceptor.local_endpoint().address();
    return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

void Server::start(AccessRules rules)
{
    m_impl->rules = std::move(rules);
    asio::co_spawn(m_impl->io, m_impl->accept(), asio::detached);
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

void Server::close()
{
    if (!m_impl->thread.joinable())
        return;
    // The drain: each stream sends what is queued for it and its closing
    // event, then ends; until the last has, the server goes on accepting,
    // and answers every request 503 (the other connections end after
    // their reply).
    asio::post(m_impl->io, [impl = m_impl.get()] {
        impl->closing = true;
        for (Impl::Sessions *list : {&impl->waiting, &impl->admitted}) {
            for (const std::shared_ptr<Impl::Session> &session : *list) {
                session->closing = true;
                if (session->streaming)
                    session->wake.cancel();
            }
        }
        if (!impl->streaming()) {
            impl->finish();
            return;
        }
        // A stream whose client does not read ends here, its write cut short.
        impl->deadline.expires_after(CloseWriteTimeout);
        impl->deadline.async_wait([impl](boost::system::error_code error) {
            if (!error)
                impl->finish();
        });
    });
    m_impl->thread.join();
}

awaitable<void> Server::Impl::accept()
{
    for (;;) {
        boost::system::error_code error;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, error));
        if (!acceptor.is_open())
            co_return;
        if (error) {
            // The connection stays queued. Out of descriptors (which accept
            // reports even with none queued, as it takes the descriptor
            // first), the oldest waiting connection gives its own back,
            // unless it is the newest, whose request may be on its way;
            // otherwise accept pauses.
            if (!outOfDescriptors(error) || waiting.size() < 2 || !dropOldestWaiting()) {
                backoff.expires_after(AcceptBackoff);
                co_await backoff.async_wait(asio::redirect_error(use_awaitable, error));
            }
            continue;
        }
        if (waiting.size() >= MaxWaiting)
            dropOldestWaiting();
        auto session = std::make_shared<Session>(std::move(socket));
        session->list = &waiting;
        session->place = waiting.insert(waiting.end(), session);
        session->stream.expires_after(FirstHeaderTimeout);
        asio::co_spawn(io, serve(session), asio::detached);
    }
}

bool Server::Impl::dropOldestWaiting()
{
    if (waiting.empty())
        return false;
    const std::shared_ptr<Session> oldest = waiting.front();
    waiting.pop_front();
    oldest->list = nullptr;
    hangUp(*oldest);
    return true;
}

void Server::Impl::hangUp(Session &session)
{
    boost::system::error_code ignored;
    session.stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    session.stream.close();
}

std::optional<HttpError> Server::Impl::admit(Session &session)
{
    if (session.list == &admitted)
        return std::nullopt;
    if (session.list == nullptr) // dropped while its request came in
        return HttpError{NoReply, {}, {}};
    if (admitted.size() >= MaxConnections)
        return HttpError{503, ErrorCode::TooManyConnections,
                         "too many connections: at most " + std::to_string(MaxConnections) + " at once"};
    admitted.splice(admitted.end(), waiting, session.place);
    session.list = &admitted;
    return std::nullopt;
}

// One connection: a request read (or refused), handled and its response
// written, for as long as the client keeps the connection.
awaitable<void> Server::Impl::serve(std::shared_ptr<Session> session)
{
    beast::flat_buffer buffer;
    // Kept alive while the server drains too: a request that follows on the
    // connection gets the drain's 503 (headRefusal), not a closed socket,
    // however close its reply came to the drain's start; the end of the
    // drain hangs up what is still open.
    for (;;) {
        std::variant<HttpRequest, Refusal> incoming = co_await read(*session, buffer);
        if (const auto *refusal = std::get_if<Refusal>(&incoming)) {
            board.counters().responded(refusal->error.status);
            co_await refuse(*session, *refusal);
            break;
        }
        const HttpRequest &request = std::get<HttpRequest>(incoming);
        std::variant<Command, HttpError> parsed = commandOf(request);
        // A long-lived response of its own, the connection's last.
        if (const auto *command = std::get_if<Command>(&parsed); command != nullptr) {
            if (const auto *events = std::get_if<GetEvents>(command)) {
                board.counters().responded(200);
                co_await this->events(session, events->after.value_or(0));
                break;
            }
        }
        HttpResponse response = co_await handle(request, std::move(parsed));
        board.counters().responded(static_cast<int>(response.result_int()));
        if (request.method() == http::verb::head)
            dropBody(response);
        if (!co_await write(*session, response) || !response.keep_alive())
            break;
    }
    end(*session);
}

// The next request whole, or the refusal that ends the connection.
awaitable<std::variant<HttpRequest, Refusal>> Server::Impl::read(Session &session, beast::flat_buffer &buffer)
{
    http::request_parser<http::string_body> parser;
    const auto refused = [&parser](HttpError error) {
        return Refusal{std::move(error), parser.get().version() == 10 ? 10U : 11U};
    };
    boost::system::error_code error;
    parser.header_limit(MaxHeaderSize);
    // Judged once the headers are read: a Content-Length above the limit
    // would fail the header read itself, before the access check.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (session.list == &admitted)
        session.stream.expires_after(HeaderTimeout); // a new one keeps the first deadline
    co_await http::async_read_header(session.stream, buffer, parser, asio::redirect_error(use_awaitable, error));
    if (error)
        co_return refused(readRefusal(error));
    if (std::optional<HttpError> refusal = headRefusal(session, parser))
        co_return refused(std::move(*refusal));
    if (!parser.is_done()) {
        parser.body_limit(MaxBodySize);
        session.stream.expires_after(BodyTimeout);
        co_await http::async_read(session.stream, buffer, parser, asio::redirect_error(use_awaitable, error));
        if (error)
            co_return refused(readRefusal(error));
    }
    co_return parser.release();
}

// What refuses a request once its headers are read, before its body is.
std::optional<HttpError> Server::Impl::headRefusal(Session &session,
                                                   const http::request_parser<http::string_body> &parser)
{
    const HttpRequest &head = parser.get();
    if (std::optional<HttpError> refusal = framingRefusal(head))
        return refusal;
    if (std::optional<HttpError> refusal = checkAccess(rules, accessHead(head)))
        return refusal;
    if (closing)
        return serviceStopping();
    if (std::optional<HttpError> refusal = admit(session))
        return refusal;
    if (parser.content_length() && *parser.content_length() > MaxBodySize)
        return bodyTooLarge();
    return std::nullopt;
}

// The response to a request: from the board, from web/, or once the run's
// thread has carried out its command.
awaitable<HttpResponse> Server::Impl::handle(const HttpRequest &request, std::variant<Command, HttpError> parsed)
{
    if (isMetricsTarget(view(request.target())))
        co_return metricsResponse(request, board);
    if (const auto *error = std::get_if<HttpError>(&parsed))
        co_return jsonResponse(request, errorOf(*error));
    const auto &command = std::get<Command>(parsed);
    // Answered from the board or web/ at once.
    if (std::holds_alternative<GetStatus>(command))
        co_return jsonResponse(request, {200, board.statusJson()});
    if (const auto *messages = std::get_if<GetMessages>(&command))
        co_return jsonResponse(request, {200, board.messagesJson(messages->after)});
    if (const auto *asset = std::get_if<GetAsset>(&command))
        co_return fileResponse(request, asset->path, asset->allowed);
    if (std::holds_alternative<GetScans>(command))
        co_return jsonResponse(request, {200, board.scansJson()});
    if (const auto *scan = std::get_if<GetScan>(&command)) {
        if (std::optional<std::string> record = board.scanJson(scan->number))
            co_return jsonResponse(request, {200, *record});
        co_return jsonResponse(
            request, errorOf({404, ErrorCode::NotFound, "no scan " + std::to_string(scan->number) + " is kept"}));
    }
    // Carried out by the run's thread, if the state lets it through. The
    // item is made before the co_await: made there as a coroutine's
    // argument by value, GCC 12 frees a string of a start's settings that
    // it never allocated.
    std::optional<Job> job = jobOf(command);
    if (!job) // an event stream, which serve() gives to events()
        co_return jsonResponse(request, errorOf(noSuchResource()));
    if (const std::optional<Denial> refused = board.admit(job->change))
        co_return jsonResponse(request, errorReply(conflict(*refused)));
    const Reply reply = co_await runCommand(inbox, std::move(job->item), use_awaitable);
    co_return jsonResponse(request, reply);
}

awaitable<bool> Server::Impl::write(Session &session, HttpResponse &response)
{
    boost::system::error_code error;
    session.stream.expires_after(WriteTimeout);
    co_await http::async_write(session.stream, response, asio::redirect_error(use_awaitable, error));
    co_return !error;
}

awaitable<void> Server::Impl::refuse(Session &session, const Refusal &refusal)
{
    if (refusal.error.status == NoReply)
        co_return;
    // The rest of the request is not read: the connection ends here.
    HttpResponse response = jsonResponse(refusal.version, false, errorOf(refusal.error));
    co_await write(session, response);
    co_await drain(session);
}

awaitable<void> Server::Impl::drain(Session &session)
{
    // Closing with the request's unread rest in the socket would reset the
    // connection, and the client could lose the reply: what it still
    // sends is read and dropped, for a while.
    boost::system::error_code error;
    session.stream.socket().shutdown(tcp::socket::shutdown_send, error);
    session.stream.expires_after(std::chrono::seconds(2));
    std::array<char, std::size_t{16} * 1024> scrap{};
    for (std::size_t total = 0; !error && total < 4 * MaxBodySize;)
        total +=
            co_await session.stream.async_read_some(asio::buffer(scrap), asio::redirect_error(use_awaitable, error));
}

void Server::Impl::end(Session &session)
{
    boost::system::error_code ignored;
    session.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    session.stream.close();
    if (session.list != nullptr)
        session.list->erase(session.place);
    if (closing && !streaming())
        finish();
}

bool Server::Impl::streaming() const
{
    return std::ranges::any_of(admitted, [](const std::shared_ptr<Session> &session) { return session->streaming; });
}

// The drain is over: nothing more is accepted, every connection is cut, and
// the server's thread ends once their coroutines have.
void Server::Impl::finish()
{
    if (std::exchange(finished, true))
        return;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    backoff.cancel();
    deadline.cancel();
    for (Sessions *list : {&waiting, &admitted})
        for (const std::shared_ptr<Session> &session : *list)
            hangUp(*session);
}

awaitable<void> Server::Impl::events(std::shared_ptr<Session> session, std::uint64_t after)
{
    // No length: the stream's events follow the head until it ends.
    HttpResponse head{http::status::ok, 11};
    setCommonHeaders(head, "text/event-stream; charset=utf-8");
    head.keep_alive(false);
    head.body() = "retry: 1000\n\n";
    session->streaming = true;
    if (!co_await write(*session, head))
        co_return;
    boost::system::error_code error;
    // A send buffer of a fixed size, not one that the system grows to
    // megabytes for a client that does not read: the events left unsent
    // stay on the board's count, which drops such a client.
    constexpr int SendBuffer = 64 * 1024;
    session->stream.socket().set_option(asio::socket_base::send_buffer_size(SendBuffer), error);
    const std::weak_ptr<Session> weak = session;
    // A client sends nothing after its request: the socket turns readable
    // when it has closed its end, which ends the stream then, not at the
    // next write.
    auto gone = std::make_shared<bool>(false);
    session->stream.socket().async_wait(tcp::socket::wait_read, [weak, gone](boost::system::error_code) {
        *gone = true;
        if (const std::shared_ptr<Session> waiting = weak.lock())
            waiting->wake.cancel();
    });
    const auto executor = session->stream.get_executor();
    const std::shared_ptr<Subscriber> subscriber = board.subscribe(after, [weak, executor] {
        asio::post(executor, [weak] {
            if (const std::shared_ptr<Session> waiting = weak.lock())
                waiting->wake.cancel();
        });
    });
    while (!*gone) {
        EventBatch batch = board.next(*subscriber);
        if (batch.text.empty() && session->closing) {
            // Once the server closes, the events still queued (the last
            // scan's end among them) have been sent: the stream ends with
            // one that says why.
            batch = {sseEvent("closing", stoppingReply().body, std::nullopt), true};
        } else if (batch.text.empty()) {
            session->wake.expires_after(KeepAliveEvery);
            co_await session->wake.async_wait(asio::redirect_error(use_awaitable, error));
            if (error == asio::error::operation_aborted || session->closing || *gone)
                continue;
            batch.text = ": keep-alive\n\n";
        }
        session->stream.expires_after(session->closing || batch.last ? CloseWriteTimeout : WriteTimeout);
        co_await asio::async_write(session->stream, asio::buffer(batch.text),
                                   asio::redirect_error(use_awaitable, error));
        if (error || batch.last)
            break;
    }
    board.unsubscribe(*subscriber);
}

} // namespace korvex::service
