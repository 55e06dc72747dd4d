// How a request's framing is judged before anything else is read of it:
// the HTTP parser's errors, and the framing that the parser takes but the
// server does not, each as the reply that ends the connection. Apart from
// the server so that it can be fuzzed on raw requests.
#pragma once

#include "Request.h"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <optional>

namespace korvex::service {

// The largest request head.
inline constexpr std::size_t MaxHeaderSize = std::size_t{16} * 1024;

// The status of a refusal that ends the connection without a reply.
inline constexpr int NoReply = 0;

// What a client is answered when its request could not be read: 431 for a
// head over MaxHeaderSize, 413 for a body over MaxBodySize, 505 for an HTTP
// version other than 1.0 and 1.1, 400 for any other malformed request; or
// NoReply when the client closed the connection or was too slow.
[[nodiscard]] HttpError readRefusal(const boost::system::error_code &error);

// 400 for a Transfer-Encoding other than chunked alone, or beside a
// Content-Length: its body's bytes would be read as the next request.
[[nodiscard]] std::optional<HttpError>
framingRefusal(const boost::beast::http::request<boost::beast::http::string_body> &head);

} // namespace korvex::service
