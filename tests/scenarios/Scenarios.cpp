// The scan-control scenarios, run through a front end's real window against
// the scripted fake device: connecting, the scan start and its poll loop,
// the automatic and the clicked end, clicks arriving during polls, and the
// faults the panel handles beyond the basics. Every front end runs this same
// table (see Scenarios.h).
#include "Scenarios.h"

#include <doctest/doctest.h>

#include <functional>
#include <string>
#include <vector>

using namespace korvex;
using namespace korvex::test;

namespace {

using Names = std::vector<std::string>;

// The enabled state of the three scan buttons as letters, upper case when
// enabled: "C S e" is connected and idle, "c s E" is scanning.
const std::string Idle = "C S e";
const std::string Scanning = "c s E";

std::string lines(std::initializer_list<const char *> messages)
{
    std::string out;
    for (const char *message : messages)
        out += std::string(message) + "\r\n";
    return out;
}

int occurrences(const std::string &text, const std::string &part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

bool startsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }
bool endsWith(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What a call saw of the window, recorded by the fake at each call.
struct Seen
{
    std::string buttons;
    std::string focus;
    std::string log;
    bool notice = false;
    bool exitEnabled = false;
};

// A shown window on a fake device, the fake recording at every call what
// the window showed.
struct Panel
{
    FakeDevice device;
    std::unique_ptr<PanelDriver> window = makePanel(device);
    std::vector<Seen> seen; // one per recorded call

    Panel()
    {
        device.observer = [this] {
            seen.push_back(
                {buttons(), window->focused(), window->log(), window->noticeVisible(), window->enabled("btnExit")});
            return std::string();
        };
    }

    [[nodiscard]] std::string buttons() const
    {
        const auto mark = [this](const char *name, char letter) {
            return window->enabled(name) ? char(letter - 'a' + 'A') : letter;
        };
        return std::string{mark("BtnConnect", 'c'), ' ', mark("btnStartScan", 's'), ' ', mark("btnEndScan", 'e')};
    }
    [[nodiscard]] std::string log() const { return window->log(); }
    // What the window showed at the last call of name.
    [[nodiscard]] const Seen &at(const std::string &name) const
    {
        for (std::size_t i = device.calls.size(); i-- > 0;)
            if (device.calls[i].name == name)
                return seen.at(i);
        FAIL("no call of " << name);
        return seen.front();
    }

    void connect(std::int16_t id = 1)
    {
        device.connectId = id;
        window->click("BtnConnect");
        REQUIRE(log() == "Connected to: " + std::to_string(id) + "\r\n");
        device.forget();
        seen.clear();
    }
    // Runs action inside the nth call of name (1-based, counted since the
    // last forget).
    void during(const std::string &name, int n, std::function<void()> action)
    {
        device.onCall = [name, n, action = std::move(action)](const std::string &called, int count) {
            if (called == name && count == n)
                action();
        };
    }
};

} // namespace

TEST_CASE("connecting")
{
    struct Case
    {
        const char *name;
        std::string log;
        std::string shown;
        std::int16_t id;
        std::uint8_t result;
        bool scanEnabled;
    };
    const Case cases[] = {
        {"found", "Connected to: 1\r\n", "1", 1, 1, true},
        {"any non-zero result", "Connected to: 42\r\n", "42", 42, 255, true},
        {"negative id", "Connected to: -7\r\n", "-7", -7, 1, true},
        {"lowest id", "Connected to: -32768\r\n", "-32768", -32768, 1, true},
        {"not found", "Failed to connect", "3", 3, 0, false},
    };
    for (const Case &c : cases) {
        SUBCASE(c.name)
        {
            Panel panel;
            // Something in the log first, from a failed search that leaves
            // DevID alone, for the connect to replace.
            panel.device.connectResult = 0;
            panel.device.connectWritesId = false;
            panel.window->click("BtnConnect");
            REQUIRE(panel.log() == "Failed to connect");
            panel.device.forget();
            panel.seen.clear();
            panel.device.connectWritesId = true;
            panel.device.connectResult = c.result;
            panel.device.connectId = c.id;

            panel.window->click("BtnConnect");

            CHECK(panel.device.names() == Names{"EX_Connect"});
            CHECK(panel.device.calls[0].args[0] == 0); // DevID is 0 until the first connect
            // The notice is up and Exit is disabled while EX_Connect runs.
            CHECK(panel.at("EX_Connect").notice);
            CHECK_FALSE(panel.at("EX_Connect").exitEnabled);
            CHECK(panel.log() == c.log);
            CHECK(panel.window->deviceIdText() == c.shown);
            CHECK(panel.window->enabled("btnStartScan") == c.scanEnabled);
            CHECK(panel.window->enabled("txtScanVoltage") == c.scanEnabled);
            CHECK_FALSE(panel.window->noticeVisible());
            CHECK(panel.window->enabled("btnExit"));
            CHECK(panel.window->enabled("BtnConnect"));
            CHECK_FALSE(panel.window->enabled("btnEndScan"));
            // The identifier found is what every later call gets.
            if (c.scanEnabled) {
                panel.device.autoEndOnPoll = 1;
                panel.window->click("btnStartScan");
                CHECK(panel.device.calls.back().args[0] == c.id);
            }
        }
    }
}

TEST_CASE("a failed connect leaves the log without a line end")
{
    Panel panel;
    panel.connect();
    panel.device.connectResult = 0;
    panel.window->click("BtnConnect");
    panel.device.runResult = 0;

    panel.window->click("btnStartScan");

    // The next message continues the same line.
    CHECK(panel.log() == "Failed to connectFailed to start scan\r\n");
}

TEST_CASE("a failed connect after a successful one")
{
    Panel panel;
    panel.connect(5);
    panel.device.connectResult = 0;
    panel.device.connectId = 9; // what the failed call leaves behind

    panel.window->click("BtnConnect");

    CHECK(panel.device.calls.at(0).args[0] == 5); // the call gets the last identifier
    CHECK(panel.log() == "Failed to connect");
    CHECK(panel.window->deviceIdText() == "9");
    CHECK(panel.window->enabled("btnStartScan"));
    CHECK(panel.window->enabled("txtScanVoltage"));
}

TEST_CASE("the yield before EX_Connect delivers what is pending")
{
    Panel panel;
    panel.connect();
    // Queued before the click; only the yield ahead of EX_Connect delivers it.
    panel.window->postClick("btnClear");
    panel.window->click("BtnConnect");
    CHECK(panel.at("EX_Connect").log.empty());
}

TEST_CASE("connecting with the library or EX_Connect missing")
{
    Panel panel;
    panel.device.missing = {"EX_Connect"};

    panel.window->click("BtnConnect");

    CHECK(startsWith(panel.log(), "Failed to connect: "));
    CHECK(panel.log().find("EX_Connect") != std::string::npos);
    CHECK_FALSE(panel.window->enabled("btnStartScan"));
    CHECK_FALSE(panel.window->enabled("txtScanVoltage"));
    CHECK_FALSE(panel.window->noticeVisible());
    CHECK(panel.window->enabled("btnExit"));
    CHECK(panel.window->deviceIdText() == "0");
}

TEST_CASE("clear empties the log at any time")
{
    Panel panel;
    panel.window->click("btnClear");
    CHECK(panel.log().empty());
    panel.connect();
    panel.window->click("btnClear");
    CHECK(panel.log().empty());
    panel.device.autoEndOnPoll = 1;
    panel.window->click("btnStartScan");
    CHECK(panel.log() == lines({"Scan Started", "Configured for automatic scan-end", "Scan Ended"}));
}

TEST_CASE("a scan without the automatic end")
{
    for (const auto state : {PanelView::CheckState::Unchecked, PanelView::CheckState::Grey}) {
        SUBCASE(state == PanelView::CheckState::Unchecked ? "unchecked" : "grey")
        {
            Panel panel;
            panel.connect(4);
            panel.window->setAutoEnd(state);
            panel.window->setMaxSizeText("not read"); // would be refused if it were read
            panel.device.autoEndOnPoll = 3;           // the bit counts with the box unchecked too

            panel.window->click("btnStartScan");

            CHECK(panel.device.folded() == Names{"EX_Run", "EX_CheckScanStatus*3", "EX_Stop", "EX_StopComplete"});
            for (const auto &call : panel.device.calls)
                CHECK(call.args[0] == 4); // DevID in every call
            CHECK(panel.log() == lines({"Connected to: 4", "Scan Started", "Scan Ended"}));
            CHECK_FALSE(panel.device.pollLimitHit);
        }
    }
}

TEST_CASE("a scan with the automatic end")
{
    Panel panel;
    panel.connect(-2);
    panel.device.autoEndOnPoll = 2;

    panel.window->click("btnStartScan");

    CHECK(panel.device.folded()
          == Names{"EX_SetDataLogOptions", "EX_Run", "EX_CheckScanStatus*2", "EX_Stop", "EX_StopComplete"});
    CHECK(panel.device.calls[0].args == std::vector<long long>{-2, 9, 5000, 0});
    // At the first poll the scan has started and the buttons have swapped.
    const Seen &firstPoll = panel.seen.at(2);
    CHECK(firstPoll.buttons == Scanning);
    CHECK(firstPoll.log == lines({"Connected to: -2", "Scan Started", "Configured for automatic scan-end"}));
    CHECK(panel.log()
          == lines({"Connected to: -2", "Scan Started", "Configured for automatic scan-end", "Scan Ended"}));
    CHECK(panel.buttons() == Idle);
}

TEST_CASE("the start swaps the buttons, EndScan enabled first")
{
    // StartScan holds the focus when it is disabled; the focus moves on to
    // the next control that can take it, which is EndScan only if EndScan
    // was enabled before.
    Panel panel;
    panel.connect();
    panel.window->setFocus("btnStartScan");
    panel.device.autoEndOnPoll = 3;

    panel.window->click("btnStartScan");

    CHECK(panel.seen.at(2).focus == "btnEndScan");
}

TEST_CASE("the automatic end moves the focus to EndScan, then ends the scan")
{
    Panel panel;
    panel.connect();
    panel.device.autoEndOnPoll = 5;
    // During the scan the focus is elsewhere.
    panel.during("EX_CheckScanStatus", 2, [&panel] { panel.window->setFocus("txtLogMaxSize"); });

    panel.window->click("btnStartScan");

    CHECK(panel.seen.at(4).focus == "txtLogMaxSize"); // the fourth poll
    const Seen &atStop = panel.at("EX_Stop");
    CHECK(atStop.focus == "btnEndScan");
    CHECK(atStop.log.find("Scan Ended") == std::string::npos);
    CHECK(panel.device.folded()
          == Names{"EX_SetDataLogOptions", "EX_Run", "EX_CheckScanStatus*5", "EX_Stop", "EX_StopComplete"});
    CHECK(endsWith(panel.log(), "Scan Ended\r\n"));
    CHECK(panel.buttons() == Idle);

    // And the panel can start again.
    panel.device.forget();
    panel.window->click("btnStartScan");
    CHECK(panel.device.count("EX_Run") == 1);
    CHECK(panel.buttons() == Idle);
}

TEST_CASE("EndScan clicked during the scan")
{
    Panel panel;
    panel.connect();
    panel.during("EX_CheckScanStatus", 5, [&panel] { panel.window->postClick("btnEndScan"); });

    panel.window->click("btnStartScan");

    // The click arrives in the yield after the 5th poll; the loop then makes
    // exactly one more status call and ends.
    CHECK(panel.device.folded()
          == Names{"EX_SetDataLogOptions", "EX_Run", "EX_CheckScanStatus*5", "EX_Stop", "EX_StopComplete",
                   "EX_CheckScanStatus*1"});
    CHECK(panel.seen.back().buttons == Idle);
    CHECK(occurrences(panel.log(), "Scan Ended") == 1);
    CHECK(panel.buttons() == Idle);
}

TEST_CASE("what is queued behind the EndScan click runs in the end's yield, before EX_Stop")
{
    // Both clicks are queued by the same poll: the poll loop's yield
    // delivers the first, and the end procedure's own yield, while EndScan
    // is still enabled, the second.
    struct Case
    {
        const char *name;
        const char *second;
        std::string logAtStop;
        std::string log;
    };
    const std::string started = lines({"Connected to: 1", "Scan Started", "Configured for automatic scan-end"});
    const Case cases[] = {
        {"a second click of EndScan adds nothing", "btnEndScan", started, started + lines({"Scan Ended"})},
        {"a click of clear empties the log before EX_Stop", "btnClear", "", lines({"Scan Ended"})},
    };
    for (const Case &c : cases) {
        SUBCASE(c.name)
        {
            Panel panel;
            panel.connect();
            panel.during("EX_CheckScanStatus", 3, [&panel, &c] {
                panel.window->postClick("btnEndScan");
                panel.window->postClick(c.second);
            });

            panel.window->click("btnStartScan");

            CHECK(panel.at("EX_Stop").log == c.logAtStop);
            CHECK(panel.device.count("EX_Stop") == 1);
            CHECK(panel.device.count("EX_StopComplete") == 1);
            CHECK(panel.log() == c.log);
            CHECK(panel.buttons() == Idle);
        }
    }
}

TEST_CASE("clear during a scan")
{
    Panel panel;
    panel.connect();
    panel.device.onCall = [&panel](const std::string &name, int n) {
        if (name == "EX_CheckScanStatus" && n == 2)
            panel.window->postClick("btnClear");
        if (name == "EX_CheckScanStatus" && n == 4)
            panel.window->postClick("btnEndScan");
    };

    panel.window->click("btnStartScan");

    CHECK(panel.seen.at(4).log.empty()); // the third poll, after the clear
    CHECK(panel.log() == "Scan Ended\r\n");
}

TEST_CASE("the status variables carry over between polls, and start at zero")
{
    Panel panel;
    panel.connect();
    // A library nothing is known of writes values of its own into all
    // three: every bit but the automatic end's, and states that the
    // simulated library gives for its own ends (2, 4). Each call must get
    // back exactly what the previous one left, a new scan starts from
    // zeros, and only bit 8 ends the scan, as the automatic end.
    panel.device.fillStatus = [](int poll, std::int32_t &a, std::uint8_t &b, std::int32_t &flags) {
        a = -100000 * poll;
        b = std::uint8_t(poll + 1);
        flags = ~QZ_STATUS_AUTO_END;
    };
    panel.device.autoEndOnPoll = 6;

    for (int scan = 0; scan < 2; ++scan) {
        panel.device.forget();
        panel.window->click("btnClear");
        panel.window->click("btnStartScan");
        CHECK(panel.log() == lines({"Scan Started", "Configured for automatic scan-end", "Scan Ended"}));
        std::vector<long long> expected{0, 0, 0};
        int poll = 0;
        for (const auto &call : panel.device.calls) {
            if (call.name != "EX_CheckScanStatus")
                continue;
            ++poll;
            CHECK(std::vector<long long>(call.args.begin() + 1, call.args.end()) == expected);
            expected = call.left;
            REQUIRE(expected.size() == 3);
            CHECK(expected[0] == -100000LL * poll);
            CHECK(expected[2] == (poll < 6 ? ~QZ_STATUS_AUTO_END : -1));
        }
        CHECK(poll == 6);
    }
}

TEST_CASE("the poll after a clicked end reports the automatic end too")
{
    Panel panel;
    panel.connect();
    panel.during("EX_CheckScanStatus", 4, [&panel] { panel.window->postClick("btnEndScan"); });
    panel.device.autoEndOnPoll = 5;
    panel.window->setFocus("txtLogMaxSize");

    panel.window->click("btnStartScan");

    CHECK(panel.device.folded()
          == Names{"EX_SetDataLogOptions", "EX_Run", "EX_CheckScanStatus*4", "EX_Stop", "EX_StopComplete",
                   "EX_CheckScanStatus*1"});
    CHECK(occurrences(panel.log(), "Scan Ended") == 1);
    CHECK(panel.buttons() == Idle);
    CHECK(panel.window->focused() != "btnEndScan"); // a disabled button holds no focus
}

TEST_CASE("a start that EX_Run refuses")
{
    Panel panel;
    panel.connect();
    panel.device.runResult = 0;

    panel.window->click("btnStartScan");

    // The options call stays as it was; nothing undoes it.
    CHECK(panel.device.names() == Names{"EX_SetDataLogOptions", "EX_Run"});
    CHECK(panel.log() == lines({"Connected to: 1", "Failed to start scan"}));
    CHECK(panel.buttons() == Idle);
}

TEST_CASE("the results that are not examined do not matter")
{
    Panel panel;
    panel.connect();
    panel.device.optionsResult = 0;
    panel.device.runResult = 255; // any non-zero result is a start
    panel.device.statusResult = 0;
    panel.device.stopResult = 0;
    panel.device.stopCompleteResult = 0;
    panel.device.autoEndOnPoll = 3;

    panel.window->click("btnStartScan");

    CHECK(panel.device.folded()
          == Names{"EX_SetDataLogOptions", "EX_Run", "EX_CheckScanStatus*3", "EX_Stop", "EX_StopComplete"});
    CHECK(panel.log() == lines({"Connected to: 1", "Scan Started", "Configured for automatic scan-end", "Scan Ended"}));
    CHECK(panel.buttons() == Idle);
}

TEST_CASE("the MaxFilesize text")
{
    // quote: how a refused text is quoted in the log, when not as it is.
    struct Case
    {
        std::string text;
        bool accepted;
        std::int32_t size;
        std::string quote;
    };
    const std::string forty(40, '7');
    const Case cases[] = {
        {"8", true, 8, {}},
        {"  42 \t", true, 42, "  42 \\t"},
        {"+7", true, 7, {}},
        {"0005000", true, 5000, {}},
        {"1", true, 1, {}},
        {"2147483647", true, 2147483647, {}},
        {"0", false, 0, {}}, // no data log can stay below one KiB
        {"-0", false, 0, {}},
        {"-3", false, 0, {}},
        {"-2147483648", false, 0, {}},
        {"", false, 0, {}},
        {"   ", false, 0, {}},
        {"5,000", false, 0, {}},
        {"50.5", false, 0, {}},
        {"1e3", false, 0, {}},
        {"0x10", false, 0, {}},
        {"2147483648", false, 0, {}},
        {"-2147483649", false, 0, {}},
        {"99999999999999999999", false, 0, {}},
        {"\xd9\xa5\xd9\xa0\xd9\xa0\xd9\xa0", false, 0, {}}, // Arabic-Indic digits
        {"\xef\xbc\x95\xef\xbc\x90", false, 0, {}},         // fullwidth digits
        {"12abc", false, 0, {}},
        {"+-5", false, 0, {}},
        {"- 5", false, 0, {}},
        {"50 00", false, 0, {}},
        {"-", false, 0, {}},
        // A paste with line breaks stays on its one line: it cannot put a
        // line of its own into the log.
        {"5\r\nScan Ended\r\n", false, 0, R"(5\r\nScan Ended\r\n)"},
        {"5\nScan Ended", false, 0, R"(5\nScan Ended)"},
        {"1\x1b[2J\x7f\xc2\x85\xe2\x80\xa8", false, 0, R"(1\x1b[2J\x7f\u0085\u2028)"},
        {R"("5" \)", false, 0, R"(\"5\" \\)"},
        // Characters that show nothing or pass for a plain space are shown
        // as escapes: a right-to-left override cannot turn the rest of the
        // line around, nor a zero-width space make the text look valid.
        {"\xe2\x80\xae"
         "0005",
         false, 0, R"(\u202e0005)"},
        {"5000\xe2\x80\x8b", false, 0, R"(5000\u200b)"},
        {"5\xef\xbb\xbf"
         "5\xc2\xad"
         "0\xe2\x81\xa6",
         false, 0, R"(5\ufeff5\u00ad0\u2066)"},
        {"5\xc2\xa0"
         "000\xe3\x80\x80",
         false, 0, R"(5\u00a0000\u3000)"},
        {"5\xf3\xa0\x80\x81", false, 0, R"(5\U000e0001)"},
        // A long paste is quoted by its first 40 characters, "…" after the
        // quote; a text of its own that ends in "…" keeps it inside.
        {forty + "9", false, 0, forty + "\"\xe2\x80\xa6"},
        {forty, false, 0, {}},
        {"5\xe2\x80\xa6", false, 0, {}},
        {std::string(20000, 'x'), false, 0, std::string(40, 'x') + "\"\xe2\x80\xa6"},
        {std::string(39, 'x') + "\xc3\xa9\xc3\xa9", false, 0, std::string(39, 'x') + "\xc3\xa9\"\xe2\x80\xa6"},
    };
    for (const Case &c : cases) {
        SUBCASE(("\"" + c.text.substr(0, 48) + "\"").c_str())
        {
            Panel panel;
            panel.connect();
            panel.window->setMaxSizeText(c.text);
            panel.device.autoEndOnPoll = 1;

            panel.window->click("btnStartScan");

            if (c.accepted) {
                REQUIRE_FALSE(panel.device.calls.empty());
                CHECK(panel.device.calls[0].name == "EX_SetDataLogOptions");
                CHECK(panel.device.calls[0].args[2] == c.size);
                CHECK(endsWith(panel.log(), "Scan Ended\r\n"));
            } else {
                CHECK(panel.device.calls.empty());
                const std::string added = panel.log().substr(std::string("Connected to: 1\r\n").size());
                const std::string quote = c.quote.empty() ? c.text : c.quote;
                // The closing quote is the row's when it ends in one ("…" after it).
                const bool closed = quote.size() >= 4 && quote.compare(quote.size() - 4, 4, "\"\xe2\x80\xa6") == 0;
                CHECK(added
                      == "Scan not started: MaxFilesize \"" + quote + (closed ? "" : "\"")
                             + " is not a whole number from 1 to 2147483647 (digits only, no commas)\r\n");
                CHECK(panel.buttons() == Idle);
            }
        }
    }
}

TEST_CASE("a device function missing when it is needed")
{
    struct Case
    {
        const char *function;
        Names calls;
        bool autoEnd;
        bool started;
    };
    const Case cases[] = {
        {"EX_SetDataLogOptions", {"EX_SetDataLogOptions"}, true, false},
        {"EX_SetDataLogOptions", {"EX_Run", "EX_CheckScanStatus*3", "EX_Stop", "EX_StopComplete"}, false, true},
        {"EX_Run", {"EX_SetDataLogOptions", "EX_Run"}, true, false},
        {"EX_CheckScanStatus",
         {"EX_SetDataLogOptions", "EX_Run", "EX_CheckScanStatus*1", "EX_Stop", "EX_StopComplete"},
         true,
         true},
        {"EX_Stop",
         {"EX_SetDataLogOptions", "EX_Run", "EX_CheckScanStatus*3", "EX_Stop", "EX_StopComplete"},
         true,
         true},
        {"EX_StopComplete",
         {"EX_SetDataLogOptions", "EX_Run", "EX_CheckScanStatus*3", "EX_Stop", "EX_StopComplete"},
         true,
         true},
    };
    for (const Case &c : cases) {
        SUBCASE((std::string(c.function) + (c.autoEnd ? ", automatic end wanted" : ", not wanted")).c_str())
        {
            Panel panel;
            panel.connect();
            panel.window->setAutoEnd(c.autoEnd ? PanelView::CheckState::Checked : PanelView::CheckState::Unchecked);
            panel.device.missing = {c.function};
            panel.device.autoEndOnPoll = 3;

            panel.window->click("btnStartScan");

            CHECK(panel.device.folded() == c.calls);
            CHECK(panel.buttons() == Idle);
            const bool reported =
                panel.log().find(std::string("function ") + c.function + " not found") != std::string::npos;
            CHECK(reported == (panel.device.count(c.function) > 0));
            if (c.started) {
                CHECK(endsWith(panel.log(), "Scan Ended\r\n"));
                CHECK(occurrences(panel.log(), "Scan Ended") == 1);
            } else {
                CHECK(panel.log().find("Scan Started") == std::string::npos);
                CHECK(panel.log().find("Failed to start scan: ") != std::string::npos);
            }
        }
    }
}

TEST_CASE("closing the window during a scan ends the scan first")
{
    const std::pair<CloseBy, const char *> ways[] = {
        {CloseBy::WindowManager, "by the window manager"},
        {CloseBy::ExitButton, "with btnExit"},
        {CloseBy::AltX, "with Alt+X"},
    };
    for (const auto &[how, name] : ways) {
        SUBCASE(name)
        {
            Panel panel;
            panel.connect();
            panel.during("EX_CheckScanStatus", 5, [&panel, how = how] { panel.window->postClose(how); });

            panel.window->click("btnStartScan");

            CHECK_FALSE(panel.window->windowShown());
            CHECK(panel.device.count("EX_Stop") == 1);
            CHECK(panel.device.count("EX_StopComplete") == 1);
            CHECK(endsWith(panel.seen.back().log, "Scan Ended\r\n"));
            REQUIRE_FALSE(panel.device.folded().empty());
            CHECK(panel.device.folded().back() == "EX_CheckScanStatus*1");
            CHECK_FALSE(panel.device.pollLimitHit);
        }
    }
}
