#include "Request.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace korvex::service {

namespace {

constexpr std::string_view Api = "/api/v1/";

std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexDigit(text[i + 1]);
            const int low = hexDigit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += text[i] == '+' ? ' ' : text[i];
    }
    return decoded;
}

// A media type without its parameters, in lower case: "application/json".
std::string mediaType(std::string_view contentType)
{
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    std::string lower(type);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

std::optional<std::uint64_t> sequenceNumber(std::string_view text)
{
    std::uint64_t value = 0;
    const char *const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end)
        return std::nullopt;
    return value;
}

// A first reading of a body, for what the parsed value no longer shows: a
// key that an object holds twice (the parser would keep the last one), and
// the digits of a top-level field's whole number beyond 64 bits (which it
// turns into a floating-point number).
class BodyCheck : public nlohmann::json_sax<nlohmann::json>
{
public:
    std::optional<std::string> twice;               // the first key held twice
    std::map<std::string, std::string> bigIntegers; // field name: digits

    bool null() override { return true; }
    bool boolean(bool /*value*/) override { return true; }
    bool number_integer(number_integer_t /*value*/) override { return true; }
    bool number_unsigned(number_unsigned_t /*value*/) override { return true; }
    bool number_float(number_float_t /*value*/, const string_t &text) override
    {
        if (m_keys.size() == 1 && text.find_first_of(".eE") == std::string::npos)
            bigIntegers[m_key] = text;
        return true;
    }
    bool string(string_t & /*value*/) override { return true; }
    bool binary(binary_t & /*value*/) override { return true; }
    bool start_object(std::size_t /*elements*/) override
    {
        m_keys.emplace_back();
        return true;
    }
    bool key(string_t &name) override
    {
        if (!m_keys.back().insert(name).second) {
            twice = name;
            return false;
        }
        m_key = name;
        return true;
    }
    bool end_object() override
    {
        m_keys.pop_back();
        return true;
    }
    bool start_array(std::size_t /*elements*/) override
    {
        m_keys.emplace_back(); // no keys: only to count the depth
        return true;
    }
    bool end_array() override
    {
        m_keys.pop_back();
        return true;
    }
    bool parse_error(std::size_t /*position*/, const std::string & /*token*/,
                     const nlohmann::detail::exception & /*error*/) override
    {
        return false;
    }

private:
    std::vector<std::set<std::string>> m_keys; // of each open object or array
    std::string m_key;                         // the last key read
};

struct Body
{
    nlohmann::json json;
    std::map<std::string, std::string> bigIntegers;
};

// The body of a POST as a JSON object: an empty body is an empty object.
std::variant<Body, HttpError> bodyObject(std::string_view contentType, std::string_view body)
{
    if (body.size() > MaxBodySize)
        return bodyTooLarge();
    if ((!body.empty() || !contentType.empty()) && mediaType(contentType) != "application/json")
        return HttpError{415, ErrorCode::UnsupportedMediaType, "the body must be application/json"};
    if (body.empty())
        return Body{nlohmann::json::object(), {}};
    BodyCheck check;
    const bool valid = nlohmann::json::sax_parse(body, &check);
    if (check.twice)
        return HttpError{400, ErrorCode::BadJson, "the body holds the key \"" + *check.twice + "\" twice"};
    if (!valid)
        return HttpError{400, ErrorCode::BadJson, "the body is not valid JSON"};
    nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object())
        return HttpError{400, ErrorCode::BadJson, "the body is not a JSON object"};
    return Body{std::move(json), std::move(check.bigIntegers)};
}

std::optional<std::int64_t> integer(const nlohmann::json &value)
{
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return static_cast<std::int64_t>(std::min<std::uint64_t>(number, std::numeric_limits<std::int64_t>::max()));
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

std::variant<Command, HttpError> startScan(const Body &body)
{
    StartScan start;
    for (const auto &[name, value] : body.json.items()) {
        const auto big = body.bigIntegers.find(name);
        const std::optional<std::string> digits =
            big != body.bigIntegers.end() ? std::optional(big->second) : std::nullopt;
        if (name == "auto_end") {
            if (!value.is_boolean())
                return HttpError{400, ErrorCode::BadField, "auto_end must be true or false"};
            start.autoEnd = value.get<bool>();
        } else if (name == "max_size_kib") {
            // A whole number keeps its own digits, so that a refusal quotes
            // the value sent, however large.
            if (digits)
                start.maxSize = digits;
            else if (value.is_number_unsigned())
                start.maxSize = std::to_string(value.get<std::uint64_t>());
            else if (value.is_number_integer())
                start.maxSize = std::to_string(value.get<std::int64_t>());
            else if (value.is_string())
                start.maxSize = value.get<std::string>();
            else
                return HttpError{400, ErrorCode::BadField, "max_size_kib must be a whole number, or the MaxFilesize text as a string"};
        } else if (name == "duration_ms") {
            // A whole number beyond 64 bits is one out of range.
            start.durationMs = integer(value);
            if (!start.durationMs && !digits)
                return HttpError{400, ErrorCode::BadField, "duration_ms must be a whole number"};
            if (digits || *start.durationMs <= 0 || *start.durationMs > MaxDurationMs)
                return HttpError{422, ErrorCode::BadValue, "duration_ms is not a positive number of milliseconds up to "
                                          + std::to_string(MaxDurationMs)};
        } else {
            return HttpError{400, ErrorCode::UnknownField, "unknown field \"" + name + "\": a start takes auto_end, max_size_kib, duration_ms"};
        }
    }
    return start;
}

} // namespace

std::variant<Command, HttpError> withLastEventId(std::variant<Command, HttpError> parsed, std::string_view lastEventId)
{
    auto *const command = std::get_if<Command>(&parsed);
    auto *const events = command != nullptr ? std::get_if<GetEvents>(command) : nullptr;
    if (events == nullptr || events->after || lastEventId.empty())
        return parsed;
    events->after = sequenceNumber(lastEventId);
    if (!events->after)
        return HttpError{400, ErrorCode::BadQuery, "Last-Event-ID must be a whole number from 0"};
    return parsed;
}

std::optional<std::string> queryValue(std::string_view target, std::string_view name)
{
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos)
        return std::nullopt;
    std::string_view query = target.substr(mark + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t equals = pair.find('=');
        if (percentDecoded(pair.substr(0, equals)) == name)
            return equals == std::string_view::npos ? std::string() : percentDecoded(pair.substr(equals + 1));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::variant<Command, HttpError> parseRequest(std::string_view method, std::string_view target,
                                              std::string_view contentType, std::string_view body)
{
    const std::string_view path = pathOf(target);
    const bool get = method == "GET";
    const bool post = method == "POST";
    if (!path.starts_with(Api)) {
        if (!path.starts_with("/"))
            return noSuchResource();
        if (!get)
            return HttpError{405, ErrorCode::MethodNotAllowed, "only GET is allowed here"};
        return GetAsset{std::string(path)};
    }
    const std::string_view resource = path.substr(Api.size());

    if (resource == "status" || resource == "messages" || resource == "events") {
        if (!get)
            return HttpError{405, ErrorCode::MethodNotAllowed, "only GET is allowed here"};
        std::optional<std::uint64_t> after;
        if (const std::optional<std::string> text = queryValue(target, "after")) {
            after = sequenceNumber(*text);
            if (!after)
                return HttpError{400, ErrorCode::BadQuery, "after must be a whole number from 0"};
        }
        if (resource == "status")
            return GetStatus{};
        if (resource == "messages")
            return GetMessages{after.value_or(0)};
        return GetEvents{after};
    }

    if (resource == "connect" || resource == "scans" || resource == "scans/current/stop") {
        if (!post)
            return HttpError{405, ErrorCode::MethodNotAllowed, "only POST is allowed here"};
        std::variant<Body, HttpError> json = bodyObject(contentType, body);
        if (auto *error = std::get_if<HttpError>(&json))
            return std::move(*error);
        if (resource == "scans")
            return startScan(std::get<Body>(json));
        if (resource == "connect")
            return Connect{};
        return StopScan{};
    }
    return noSuchResource();
}

} // namespace korvex::service
