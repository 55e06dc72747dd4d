// libFuzzer target for the request-to-command step of korvex-scan --serve
// (parseRequest): each input is a request, and its outcome is checked
// against a reading of its own, built on nlohmann-json's parser; any
// disagreement aborts.
//
// An input is four parts: the method, the target and the content type, one
// line each, then the body (the rest, which may hold anything).
//
// Built with clang++ -fsanitize=fuzzer,address,undefined by
// scripts/stages/40-fuzz.sh; replay.cpp runs the same check over the seed
// corpus (request-corpus/) in the ordinary test suite.
#include "Request.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace korvex::service;

namespace {

[[noreturn]] void disagree(const char *what, std::string_view method, std::string_view target)
{
    std::fprintf(stderr, "parseRequest: %s for %.*s %.*s\n", what, static_cast<int>(method.size()), method.data(),
                 static_cast<int>(target.size()), target.data());
    std::abort();
}

std::string_view line(std::string_view &rest)
{
    const std::size_t end = rest.find('\n');
    const std::string_view first = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return first;
}

// Whether a JSON text holds an object with a key twice, read with the
// parser's callback.
bool keyTwice(std::string_view body)
{
    std::vector<std::set<std::string>> keys;
    bool twice = false;
    const nlohmann::json read = nlohmann::json::parse(
        body,
        [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json &parsed) {
            using Event = nlohmann::json::parse_event_t;
            if (event == Event::object_start || event == Event::array_start)
                keys.emplace_back();
            else if (event == Event::object_end || event == Event::array_end)
                keys.pop_back();
            else if (event == Event::key)
                twice = twice || !keys.back().insert(parsed.get<std::string>()).second;
            return true;
        },
        false);
    return twice && !read.is_discarded();
}

// A whole number beyond 64 bits reaches the parsed value as a floating-point
// one, whose digits only the parser's reading of the text knows: for such a
// value (an integral one of 2^63 or more), either outcome is taken, and
// checked below.
bool beyond64Bits(const nlohmann::json &value)
{
    return value.is_number_float() && std::abs(value.get<double>()) >= 9.2e18
           && std::trunc(value.get<double>()) == value.get<double>();
}

// A whole-valued number within 64 bits (1000.0 and 1e3 among them).
std::optional<std::int64_t> whole(const nlohmann::json &value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() > INT64_MAX ? std::nullopt
                                                      : std::optional<std::int64_t>(value.get<std::int64_t>());
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float() && std::trunc(value.get<double>()) == value.get<double>()
        && std::abs(value.get<double>()) < 9.2e18)
        return static_cast<std::int64_t>(value.get<double>());
    return std::nullopt;
}

// What a start's body asks for, read independently: nullopt when the body
// must be refused (not JSON, not an object, a key twice, an unknown field or
// a wrong type), unprocessable set for a duration out of range, big set when
// the first field that decides is a whole number beyond 64 bits. A null is a
// field left out; without the automatic end max_size_kib is not read, and
// its wrong type is refused only at the start.
std::optional<StartScan> expectedStart(std::string_view body, bool &unprocessable, std::optional<double> &big,
                                       bool &bigDuration)
{
    if (body.empty())
        return StartScan{};
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object() || keyTwice(body))
        return std::nullopt;
    StartScan start;
    for (const auto &[name, value] : json.items()) {
        if (value.is_null() || (name == "max_size_kib" && start.autoEnd == false))
            continue;
        const std::optional<std::int64_t> number = whole(value);
        if ((name == "max_size_kib" || name == "duration_ms") && beyond64Bits(value)) {
            big = value.get<double>();
            bigDuration = name == "duration_ms";
            return start;
        }
        if (name == "auto_end" && value.is_boolean()) {
            start.autoEnd = value.get<bool>();
        } else if (name == "max_size_kib" && value.is_number_unsigned()) {
            start.maxSize = std::to_string(value.get<std::uint64_t>());
        } else if (name == "max_size_kib" && number) {
            start.maxSize = std::to_string(*number);
        } else if (name == "max_size_kib" && value.is_string()) {
            start.maxSize = value.get<std::string>();
        } else if (name == "max_size_kib") {
            start.maxSizeRefused = HttpError{400, ErrorCode::BadField, "refused at the start"};
        } else if (name == "duration_ms" && (number || value.is_number_unsigned())) {
            // The fields are judged in the order of their names; the first
            // that is refused decides.
            unprocessable = !number || *number <= 0 || *number > MaxDurationMs;
            if (unprocessable)
                return start;
            start.durationMs = number;
        } else {
            return std::nullopt;
        }
    }
    return start;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    const std::string_view method = line(rest);
    const std::string_view target = line(rest);
    const std::string_view contentType = line(rest);
    const std::string_view body = rest;

    const std::variant<Command, HttpError> result = parseRequest(method, target, contentType, body);
    const auto *error = std::get_if<HttpError>(&result);
    if (error != nullptr) {
        static const std::set<int> Statuses = {400, 404, 405, 413, 415, 422};
        if (!Statuses.contains(error->status) || error->text.empty())
            disagree("an error outside the API's", method, target);
    }
    const std::string_view path = target.substr(0, target.find('?'));
    const bool api = path.starts_with("/api/v1/");
    const std::string_view resource = api ? path.substr(8) : std::string_view();

    const bool get = method == "GET" || method == "HEAD";
    if (!api) {
        const auto *asset = error == nullptr ? std::get_if<GetAsset>(&std::get<Command>(result)) : nullptr;
        const bool expected = path.starts_with("/");
        if (expected != (asset != nullptr) || (asset != nullptr && (asset->path != path || asset->allowed != get)))
            disagree("a page's file misread", method, target);
        return 0;
    }
    const std::string_view number = resource.starts_with("scans/") ? resource.substr(6) : std::string_view();
    std::uint64_t numberValue = 0;
    const auto [numberEnd, numberError] = std::from_chars(number.data(), number.data() + number.size(), numberValue);
    const bool scanNumber = !number.empty() && numberError == std::errc{} && numberEnd == number.data() + number.size();
    const bool getResource =
        resource == "status" || resource == "messages" || resource == "events" || resource == "scans" || scanNumber;
    const bool postResource = resource == "connect" || resource == "scans" || resource == "scans/current/stop"
                              || resource == "scans/current/markers";
    if (!getResource && !postResource) {
        if (error == nullptr || error->status != 404)
            disagree("an unknown resource not 404", method, target);
        return 0;
    }
    const bool takes = (getResource && method == "GET") || (getResource && method == "HEAD" && resource != "events")
                       || (postResource && method == "POST");
    if (!takes) {
        if (error == nullptr || error->status != 405 || error->allow.empty())
            disagree("a wrong method not 405 with Allow", method, target);
        return 0;
    }
    if (get) {
        if (error != nullptr && error->status != 400)
            disagree("a GET refused other than for its after", method, target);
        return 0;
    }
    if (body.size() > MaxBodySize) {
        if (error == nullptr || error->status != 413)
            disagree("an oversized body not 413", method, target);
        return 0;
    }
    std::string type(contentType.substr(0, contentType.find(';')));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.erase(0, 1);
    for (char &c : type)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if ((!body.empty() || !contentType.empty()) && type != "application/json") {
        if (error == nullptr || error->status != 415)
            disagree("a body of another type not 415", method, target);
        return 0;
    }
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    const bool object = body.empty() || (!json.is_discarded() && json.is_object() && !keyTwice(body));
    if (resource == "scans/current/markers") {
        // A marker takes its text and nothing else.
        const bool marker =
            !body.empty() && object && json.size() == 1 && json.contains("text") && json["text"].is_string();
        const auto *parsed = error == nullptr ? std::get_if<MarkScan>(&std::get<Command>(result)) : nullptr;
        if (marker ? parsed == nullptr || parsed->text != json["text"].get<std::string>()
                   : error == nullptr || error->status != 400)
            disagree("a marker misread", method, target);
        return 0;
    }
    if (resource != "scans") {
        // A connect and a stop take no fields.
        const bool empty = body.empty() || (object && json.empty());
        if ((error == nullptr) != empty || (error != nullptr && error->status != 400))
            disagree("a connect's or stop's body misjudged", method, target);
        return 0;
    }
    bool unprocessable = false;
    std::optional<double> big;
    bool bigDuration = false;
    const std::optional<StartScan> start = expectedStart(body, unprocessable, big, bigDuration);
    if (big) {
        // Refused as not whole (the text had a fraction or an exponent), or
        // taken as a whole number: a duration out of range, or a size that
        // keeps its digits for the panel's rule to quote.
        const auto *parsed = error == nullptr ? std::get_if<StartScan>(&std::get<Command>(result)) : nullptr;
        const std::string digits = parsed != nullptr && parsed->maxSize ? *parsed->maxSize : std::string();
        const bool kept = !bigDuration && !digits.empty() && std::strtod(digits.c_str(), nullptr) == *big;
        const bool refused = error != nullptr && (error->status == 400 || (bigDuration && error->status == 422));
        if (!refused && !kept)
            disagree("a whole number beyond 64 bits misread", method, target);
        return 0;
    }
    if (!start) {
        if (error == nullptr || error->status != 400)
            disagree("a malformed start accepted", method, target);
        return 0;
    }
    if (unprocessable) {
        if (error == nullptr || error->status != 422)
            disagree("a duration out of range not 422", method, target);
        return 0;
    }
    const auto *parsed = error == nullptr ? std::get_if<StartScan>(&std::get<Command>(result)) : nullptr;
    if (parsed == nullptr || parsed->autoEnd != start->autoEnd || parsed->maxSize != start->maxSize
        || parsed->durationMs != start->durationMs
        || parsed->maxSizeRefused.has_value() != start->maxSizeRefused.has_value())
        disagree("a start's settings misread", method, target);
    return 0;
}
