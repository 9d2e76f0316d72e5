// The pieces every host shares: finding a page file for an address, its content type, the script
// that delivers an event, and the desktop notification an event asks for.

#include "page_events.h"
#include "page_files.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

// Three entries are enough for the lookups below: the start page, a file in a subdirectory and a
// file with empty contents. The empty one shows that a lookup reports whether the path is listed,
// not whether there is anything to serve.
const PageFile kFiles[] = {
    {"index.html", "<!doctype html>"},
    {"assets/index-abc.js", "console.log(1)"},
    {"assets/logo.png", ""},
};

TEST(PageFiles, AnAddressPathNamesItsFile) {
    struct Case {
        const char* path;
        const char* file; // nullptr: none
    };
    // The query and fragment are cut before matching, so "/assets/index-abc.js?v=2#top" finds
    // "assets/index-abc.js", and a bare "/" or empty path means the start page. The rest must
    // match exactly: case counts, a directory finds nothing, and ".." is not resolved, so
    // "/assets/../index.html" finds nothing although it would normalize to a listed file.
    const Case cases[] = {
        {"/", "index.html"},
        {"", "index.html"},
        {"/index.html", "index.html"},
        {"/?theme=light", "index.html"},
        {"/assets/index-abc.js", "assets/index-abc.js"},
        {"/assets/index-abc.js?v=2#top", "assets/index-abc.js"},
        {"/assets/logo.png", "assets/logo.png"},
        {"/assets/", nullptr},
        {"/missing.js", nullptr},
        {"/../index.html", nullptr},
        {"/assets/../index.html", nullptr},
        {"/ASSETS/index-abc.js", nullptr},
    };
    for (const auto& c : cases) {
        const auto found = find_page_file(kFiles, c.path);
        if (c.file == nullptr) {
            EXPECT_FALSE(found) << c.path;
        } else {
            // A miss must end the test here, because the next line dereferences the result.
            ASSERT_TRUE(found) << c.path;
            EXPECT_EQ(found->path, c.file);
        }
    }
    // The start page has no built-in fallback: with an empty list even "/" finds nothing.
    EXPECT_FALSE(find_page_file({}, "/"));
}

TEST(PageFiles, ContentTypesFollowTheExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    // Extensions match whatever their case, as ".CSS" shows. Unknown extensions, a name without
    // one and an empty path all get the generic binary type; the dot in "assets.d/README" belongs
    // to the directory.
    const Case cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"assets/index-abc.js", "text/javascript; charset=utf-8"},
        {"assets/style.CSS", "text/css; charset=utf-8"},
        {"assets/logo-256.png", "image/png"},
        {"assets/primeicons.woff2", "font/woff2"},
        {"assets/primeicons.woff", "font/woff"},
        {"assets/primeicons.ttf", "font/ttf"},
        {"assets/primeicons.svg", "image/svg+xml"},
        {"assets/primeicons.eot", "application/vnd.ms-fontobject"},
        {"favicon.ico", "image/x-icon"},
        {"assets.d/README", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
    }
}

TEST(PageEvents, TheDeliveryScriptCarriesNameAndItemsAsJson) {
    // The && guard makes the script do nothing, rather than throw, in a page that has not defined
    // the receiving function.
    EXPECT_EQ(event_delivery_script("open-settings", nlohmann::json::array({true})),
              R"(window.__morvenhaltDeliver&&window.__morvenhaltDeliver("open-settings",[true]);)");
    // Quotes and line breaks cannot end the string early; bad UTF-8 arrives replaced, not thrown.
    EXPECT_EQ(event_delivery_script("show-notification",
                                    nlohmann::json::array({{{"title", "a\"b\n</script>"},
                                                            {"message", std::string("x\xff")}}})),
              "window.__morvenhaltDeliver&&window.__morvenhaltDeliver(\"show-notification\","
              "[{\"message\":\"x\xEF\xBF\xBD\",\"title\":\"a\\\"b\\n</script>\"}]);");
}

TEST(PageEvents, OnlyAWellFormedShowNotificationAsksForADesktopNotification) {
    const auto good = notification_for_event(
        "show-notification",
        nlohmann::json::parse(R"([{"title":"Правило сработало","message":"Выполнено: x"}])"));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->title, "Правило сработало");
    EXPECT_EQ(good->message, "Выполнено: x");

    // The items are all valid JSON, so what is refused is the event name or the shape: an empty
    // array, an object outside an array, a missing message, a title that is not a string, or more
    // than one item.
    const std::pair<const char*, const char*> others[] = {
        {"open-settings", "[true]"},
        {"show-notification", "[]"},
        {"show-notification", R"({"title":"a","message":"b"})"},
        {"show-notification", R"([{"title":"a"}])"},
        {"show-notification", R"([{"title":1,"message":"b"}])"},
        {"show-notification", R"([{"title":"a","message":"b"},{"title":"c","message":"d"}])"},
    };
    for (const auto& [name, items] : others) {
        EXPECT_FALSE(notification_for_event(name, nlohmann::json::parse(items))) << name << items;
    }
}

} // namespace
} // namespace morvenhalt
