#include "Request.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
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

// Whether method is one of those that allow lists ("GET, HEAD, POST").
bool takes(std::string_view allow, std::string_view method)
{
    for (;;) {
        const std::size_t comma = allow.find(", ");
        if (allow.substr(0, comma) == method)
            return true;
        if (comma == std::string_view::npos)
            return false;
        allow.remove_prefix(comma + 2);
    }
}

// A first reading of a body, for what the parsed value no longer shows: a
// key that an object holds twice (the parser would keep the last one), and
// the text of a top-level field's floating-point number: the digits of a
// whole number beyond 64 bits, which the parser turns into one, among them.
class BodyCheck : public nlohmann::json_sax<nlohmann::json>
{
public:
    std::optional<std::string> twice;               // the first key held twice
    std::map<std::string, std::string> numberTexts; // field name: the text of its number, as sent

    bool null() override { return true; }
    bool boolean(bool /*value*/) override { return true; }
    bool number_integer(number_integer_t /*value*/) override { return true; }
    bool number_unsigned(number_unsigned_t /*value*/) override { return true; }
    bool number_float(number_float_t /*value*/, const string_t &text) override
    {
        if (m_keys.size() == 1)
            numberTexts[m_key] = text;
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
    std::map<std::string, std::string> numberTexts;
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
    return Body{std::move(json), std::move(check.numberTexts)};
}

// A field's whole number: its value where it fits 64 bits, and its digits
// (the text as sent where it does not fit); none for a fraction or a value
// that is not a number. 1000.0 and 1e3 are whole numbers.
struct Whole
{
    std::optional<std::int64_t> value;
    std::string text;
};

std::optional<Whole> wholeNumber(const nlohmann::json &value, const std::optional<std::string> &sent)
{
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Whole{std::nullopt, std::to_string(number)};
        return Whole{static_cast<std::int64_t>(number), std::to_string(number)};
    }
    if (value.is_number_integer())
        return Whole{value.get<std::int64_t>(), std::to_string(value.get<std::int64_t>())};
    if (!value.is_number_float())
        return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    constexpr double Limit = 9223372036854775808.0; // 2^63
    if (number >= -Limit && number < Limit) {
        const auto whole = static_cast<std::int64_t>(number);
        return Whole{whole, std::to_string(whole)};
    }
    return Whole{std::nullopt, sent.value_or(std::to_string(number))};
}

std::variant<Command, HttpError> startScan(const Body &body)
{
    StartScan start;
    for (const auto &[name, value] : body.json.items()) {
        // A null is a field left out.
        if (value.is_null())
            continue;
        const auto sent = body.numberTexts.find(name);
        const std::optional<Whole> whole =
            wholeNumber(value, sent != body.numberTexts.end() ? std::optional(sent->second) : std::nullopt);
        if (name == "auto_end") {
            if (!value.is_boolean())
                return HttpError{400, ErrorCode::BadField, "auto_end must be true or false"};
            start.autoEnd = value.get<bool>();
        } else if (name == "max_size_kib") {
            // Not read without the automatic end. A whole number keeps its
            // own digits, so that a refusal quotes the value sent, however
            // large. A wrong type is refused once the start knows whether
            // it ends automatically (the command line decides when the
            // request does not say).
            if (start.autoEnd == false)
                continue;
            if (whole)
                start.maxSize = whole->text;
            else if (value.is_string())
                start.maxSize = value.get<std::string>();
            else
                start.maxSizeRefused = HttpError{400, ErrorCode::BadField,
                                                 "max_size_kib must be a whole number, or the MaxFilesize text as a "
                                                 "string"};
        } else if (name == "duration_ms") {
            if (!whole)
                return HttpError{400, ErrorCode::BadField, "duration_ms must be a whole number"};
            // A whole number beyond 64 bits is one out of range.
            if (!whole->value || *whole->value <= 0 || *whole->value > MaxDurationMs)
                return HttpError{422, ErrorCode::BadValue,
                                 "duration_ms is not a positive number of milliseconds up to "
                                     + std::to_string(MaxDurationMs)};
            start.durationMs = whole->value;
        } else {
            return HttpError{400, ErrorCode::UnknownField,
                             "unknown field \"" + name + "\": a start takes auto_end, max_size_kib, duration_ms"};
        }
    }
    return start;
}

std::variant<Command, HttpError> markScan(const Body &body)
{
    MarkScan mark;
    bool text = false;
    for (const auto &[name, value] : body.json.items()) {
        if (name != "text")
            return HttpError{400, ErrorCode::UnknownField, "unknown field \"" + name + "\": a marker takes text"};
        if (!value.is_string())
            return HttpError{400, ErrorCode::BadField, "text must be a string"};
        mark.text = value.get<std::string>();
        text = true;
    }
    if (!text)
        return HttpError{400, ErrorCode::BadField, "a marker needs its text"};
    return mark;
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
    // A HEAD is answered as the GET, without the body.
    const bool get = method == "GET" || method == "HEAD";
    if (!path.starts_with(Api)) {
        if (!path.starts_with("/"))
            return noSuchResource();
        return GetAsset{std::string(path), get};
    }
    const std::string_view resource = path.substr(Api.size());
    constexpr std::string_view ScanPrefix = "scans/";
    const std::optional<std::uint64_t> scanNumber =
        resource.starts_with(ScanPrefix) ? sequenceNumber(resource.substr(ScanPrefix.size())) : std::nullopt;

    // The resources and the methods that each takes. The event stream has
    // no HEAD: its head is never followed by a length.
    std::string_view allow;
    if (resource == "status" || resource == "messages" || scanNumber)
        allow = AssetMethods;
    else if (resource == "events")
        allow = "GET";
    else if (resource == "scans")
        allow = "GET, HEAD, POST";
    else if (resource == "connect" || resource == "scans/current/stop" || resource == "scans/current/markers")
        allow = "POST";
    else
        return noSuchResource();
    if (!takes(allow, method))
        return methodNotAllowed(allow);

    if (scanNumber)
        return GetScan{*scanNumber};
    if (resource == "scans" && get)
        return GetScans{};
    if (resource == "status" || resource == "messages" || resource == "events") {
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

    std::variant<Body, HttpError> json = bodyObject(contentType, body);
    if (auto *error = std::get_if<HttpError>(&json))
        return std::move(*error);
    const Body &object = std::get<Body>(json);
    if (resource == "scans")
        return startScan(object);
    if (resource == "scans/current/markers")
        return markScan(object);
    if (!object.json.empty())
        return HttpError{400, ErrorCode::UnknownField,
                         "unknown field \"" + object.json.begin().key() + "\": " + std::string(resource)
                             + " takes none"};
    if (resource == "connect")
        return Connect{};
    return StopScan{};
}

} // namespace korvex::service
