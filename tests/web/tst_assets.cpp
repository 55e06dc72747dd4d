// The files built into korvex_web against the files themselves, byte for
// byte (the build's escaping must carry every byte, the last one too), each
// found and answered at its path with its type; and the page's side of the
// interface with the server.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include "Assets.h"

#include <doctest/doctest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

std::string fileText(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    REQUIRE_MESSAGE(file.good(), "cannot read " << path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace

TEST_CASE("each file is served at its path, with its type, byte for byte")
{
    struct Row
    {
        const char *path;
        const char *file;
        const char *type;
    };
    const Row rows[] = {
        {"/", KORVEX_SOURCE_DIR "/web/index.html", "text/html; charset=utf-8"},
        {"/panel.css", KORVEX_SOURCE_DIR "/web/panel.css", "text/css; charset=utf-8"},
        {"/panel.js", KORVEX_SOURCE_DIR "/web/panel.js", "text/javascript; charset=utf-8"},
        {"/icon.svg", KORVEX_SOURCE_DIR "/packaging/org.korvexpanel.Panel.svg", "image/svg+xml"},
    };
    for (const Row &row : rows) {
        CAPTURE(row.path);
        const korvex::web::Asset *asset = korvex::web::find(row.path);
        REQUIRE(asset != nullptr);
        CHECK(asset->contentType == row.type);
        CHECK(asset->body == fileText(row.file));
        const std::optional<korvex::web::Response> response = korvex::web::response(row.path);
        REQUIRE(response);
        CHECK(response->contentType == row.type);
        CHECK(response->body.data() == asset->body.data());
        CHECK(response->body.size() == asset->body.size());
    }
}

TEST_CASE("the page names its files by path alone, and holds nothing for the server to put in")
{
    const korvex::web::Asset *page = korvex::web::find("/");
    REQUIRE(page != nullptr);
    CHECK(page->body.find(R"(src="/panel.js")") != std::string_view::npos);
    CHECK(page->body.find('@') == std::string_view::npos);
    CHECK(page->body.find("token") == std::string_view::npos);
    // No script or style inside the page: its policy (Assets.cpp) allows none.
    CHECK(page->body.find("<script>") == std::string_view::npos);
    CHECK(page->body.find("<style") == std::string_view::npos);
    CHECK(page->body.find(" style=") == std::string_view::npos);
}

TEST_CASE("paths that are not files are none")
{
    for (const char *path :
         {"", "/index.html", "/panel.js?token=x", "/PANEL.JS", "panel.js", "/panel.js/", "/api/v1"}) {
        CAPTURE(path);
        CHECK(korvex::web::find(path) == nullptr);
        CHECK(!korvex::web::response(path));
    }
}
