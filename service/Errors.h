// The errors that the service answers with: each one's stable code, which a
// client compares, beside its text, which a person reads. The codes are
// listed in docs/service.md.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace korvex::service {

enum class ErrorCode {
    BadRequest,           // 400: a malformed request or its framing
    BadJson,              // 400: a body that is not one JSON object, or holds a key twice
    BadField,             // 400: a field of the wrong type
    UnknownField,         // 400: a field that the endpoint does not take
    BadQuery,             // 400: a bad after or Last-Event-ID
    Unauthorized,         // 401
    ForbiddenHost,        // 403
    ForbiddenOrigin,      // 403
    NotFound,             // 404
    MethodNotAllowed,     // 405
    NotConnected,         // 409: a start before a connect
    ConnectRunning,       // 409
    ScanRunning,          // 409
    Stopping,             // 409: the scan is being stopped
    NoScan,               // 409: a stop with no scan running
    TooLarge,             // 413
    UnsupportedMediaType, // 415
    BadValue,             // 422: a value that the panel's rules refuse
    HeadersTooLarge,      // 431
    MarkerLimit,          // 409: the scan has as many markers as it may hold
    DeviceFailed,         // 502
    ServiceStopping,      // 503
    TooManyConnections,   // 503
    UnsupportedVersion,   // 505
    InsufficientStorage,  // 507: too little free space for a scan
    Internal,             // 500
};

[[nodiscard]] constexpr std::string_view codeName(ErrorCode code)
{
    constexpr std::array<std::string_view, 26> Names = {"bad_request",
                                                        "bad_json",
                                                        "bad_field",
                                                        "unknown_field",
                                                        "bad_query",
                                                        "unauthorized",
                                                        "forbidden_host",
                                                        "forbidden_origin",
                                                        "not_found",
                                                        "method_not_allowed",
                                                        "not_connected",
                                                        "connect_running",
                                                        "scan_running",
                                                        "stopping",
                                                        "no_scan",
                                                        "too_large",
                                                        "unsupported_media_type",
                                                        "bad_value",
                                                        "headers_too_large",
                                                        "marker_limit",
                                                        "device_failed",
                                                        "service_stopping",
                                                        "too_many_connections",
                                                        "unsupported_version",
                                                        "insufficient_storage",
                                                        "internal"};
    static_assert(Names.size() == static_cast<std::size_t>(ErrorCode::Internal) + 1);
    return Names.at(static_cast<std::size_t>(code));
}

// An error reply: the HTTP status and {"error": text, "code": code}, and
// "reason" when there is one.
struct HttpError
{
    int status = 500;
    ErrorCode code = ErrorCode::Internal;
    std::string text;
    std::string allow = {};  // a 405's Allow header: the methods that the resource takes
    std::string reason = {}; // a 502's: the device library's own text, passed on as it is; empty: none
};

} // namespace korvex::service
