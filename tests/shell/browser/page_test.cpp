// The page as browser mode serves it: the bridge script goes in before the page's own scripts.

#include "browser_page.h"

#include <gtest/gtest.h>

#include <array>

namespace morvenhalt {
namespace {

const std::string kTag =
    R"(<script src="/.morvenhalt/bridge.js" data-transport="http" data-platform="linux"></script>)";

TEST(BrowserPage, TheBridgeScriptOpensTheHead) {
    struct Case {
        const char* page;
        std::string served;
    };
    // The tag goes right after the opening head tag, whatever its case or attributes. <header>
    // must not be taken for it, and with no complete head tag, as in "<head", the script goes to
    // the very front.
    const std::array<Case, 5> cases{{
        {"<html><head><script type=module src=a.js></script></head></html>",
         "<html><head>" + kTag + "<script type=module src=a.js></script></head></html>"},
        {"<HTML><HEAD lang=\"ru\">x</HEAD>", "<HTML><HEAD lang=\"ru\">" + kTag + "x</HEAD>"},
        {"<html><header></header><head>", "<html><header></header><head>" + kTag},
        {"<p>no head</p>", kTag + "<p>no head</p>"},
        {"<head", kTag + "<head"},
    }};
    for (const auto& c : cases) {
        EXPECT_EQ(with_bridge_script(c.page, "linux"), c.served) << c.page;
    }
}

TEST(BrowserPage, TheAddressCarriesThePortAndTheKey) {
    EXPECT_EQ(page_address(41234, "abc"), "http://127.0.0.1:41234/?key=abc");
    const std::array<std::uint8_t, 4> bytes{0x00, 0x0f, 0xa0, 0xff};
    // Each byte gives two lower-case digits with its leading zero kept, so 0x0f is "0f" and 4
    // bytes make 8 characters.
    EXPECT_EQ(hex_text(bytes), "000fa0ff");
}

} // namespace
} // namespace morvenhalt
