#include "Framing.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <iterator>
#include <string>

namespace korvex::service {

namespace http = boost::beast::http;

HttpError readRefusal(const boost::system::error_code &error)
{
    if (error == http::error::header_limit)
        return HttpError{431, ErrorCode::HeadersTooLarge,
                         "the request's headers are larger than " + std::to_string(MaxHeaderSize) + " bytes"};
    if (error == http::error::body_limit)
        return bodyTooLarge();
    if (error == http::error::bad_version) // also a version the parser does not take: HTTP/1.9
        return HttpError{505, ErrorCode::UnsupportedVersion, "only HTTP/1.0 and HTTP/1.1 are served"};
    if (error.category() != http::make_error_code(http::error::bad_method).category()
        || error == http::error::end_of_stream || error == http::error::partial_message)
        return HttpError{NoReply, {}, {}};
    return HttpError{400, ErrorCode::BadRequest, "a malformed HTTP request: " + error.message()};
}

std::optional<HttpError> framingRefusal(const http::request<http::string_body> &head)
{
    const auto encodings = head.equal_range(http::field::transfer_encoding);
    if (encodings.first == encodings.second)
        return std::nullopt;
    if (std::next(encodings.first) != encodings.second || !boost::beast::iequals(encodings.first->value(), "chunked")
        || head.count(http::field::content_length) != 0)
        return HttpError{400, ErrorCode::BadRequest, "Transfer-Encoding must be chunked alone, without Content-Length"};
    return std::nullopt;
}

} // namespace korvex::service
