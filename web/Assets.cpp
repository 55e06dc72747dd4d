#include "Assets.h"

namespace korvex::web {

namespace {

constexpr Asset Page{"text/html; charset=utf-8",
                     "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                     "<meta name=\"korvex-token\" content=\"@TOKEN@\"><title>Korvex panel</title></head>"
                     "<body><p>The panel's page is not built into this program.</p></body></html>\n"};

} // namespace

const Asset *find(std::string_view path) { return path == "/" ? &Page : nullptr; }

} // namespace korvex::web
