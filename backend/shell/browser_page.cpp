/*
 * Builds the texts that browser mode hands out: index.html with the bridge script's tag put in,
 * bytes as hexadecimal, and the address that carries the key. with_bridge_script asks
 * find_head_tag where the head begins and puts its tag at the very start when no complete head tag
 * is found.
 */
#include "browser_page.h"

#include "browser_access.h"

namespace morvenhalt {
namespace {

// Finds "<head" followed by '>' or whitespace, in any letter case; npos when there is none.
std::size_t find_head_tag(std::string_view html) {
    for (std::size_t at = 0; at + 5 <= html.size(); ++at) {
        if (html[at] != '<') {
            continue;
        }
        const std::string_view name = html.substr(at + 1, 4);
        bool head = true;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = name[i];
            // Setting bit 0x20 turns an upper-case letter into its lower-case one: 'H' is 0x48 and
            // becomes 0x68, 'h'.
            head = head && (c | 0x20) == "head"[i];
        }
        if (!head || at + 5 >= html.size()) {
            continue;
        }
        // The character after the name tells the tag from a longer one: "<header>" has 'e' here
        // and is passed over.
        const char after = html[at + 5];
        if (after == '>' || after == ' ' || after == '\t' || after == '\n' || after == '\r') {
            return at;
        }
    }
    return std::string_view::npos;
}

} // namespace

std::string with_bridge_script(std::string_view index_html, std::string_view platform) {
    const std::string tag = "<script src=\"" + std::string(kBridgeScriptPath) +
                            "\" data-transport=\"http\" data-platform=\"" + std::string(platform) +
                            "\"></script>";
    const std::size_t head = find_head_tag(index_html);
    // The search starts at the tag itself, so attributes are stepped over: in <head lang="en"> the
    // script goes in after the closing '>'.
    const std::size_t close = head == std::string_view::npos ? head : index_html.find('>', head);
    if (close == std::string_view::npos) {
        return tag + std::string(index_html);
    }
    std::string page(index_html.substr(0, close + 1));
    page += tag;
    page += index_html.substr(close + 1);
    return page;
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // The high half comes first, so 0x3a gives "3a".
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

std::string page_address(int port, std::string_view key) {
    return "http://127.0.0.1:" + std::to_string(port) + "/?" + std::string(kKeyParameter) + "=" +
           std::string(key);
}

} // namespace morvenhalt
