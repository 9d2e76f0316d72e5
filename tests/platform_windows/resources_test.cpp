// This program links the resource object as the program does; it reads its own icon, manifest
// and version block back through Win32.
#include "resources_windows/resource_ids.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace morvenhalt {
namespace {

// Copies a resource out of the running executable, or returns an empty string when there is none
// of that name and type. The loaded data belongs to the module, so nothing is freed here.
std::string resource_bytes(LPCWSTR name, LPCWSTR type) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, name, type);
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = LoadResource(module, found);
    const auto* data = static_cast<const char*>(LockResource(loaded));
    return std::string(data, SizeofResource(module, found));
}

#pragma pack(push, 2)
// One entry of the icon group as stored in the executable. Its fields add up to 14 bytes (4 + 4 +
// 4 + 2); default alignment would pad the struct to 16 and throw off both the size check and the
// copies below.
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colors;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST(ProgramResources, CarryTheIconInSixSizesFromTheIconFile) {
    const std::string group =
        resource_bytes(MAKEINTRESOURCEW(MORVENHALT_ICON_ID), MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    ASSERT_GE(group.size(), 6u);
    // The group starts with a 6-byte header whose last two bytes, at offset 4, hold the number of
    // entries.
    WORD count = 0;
    std::memcpy(&count, group.data() + 4, 2);
    ASSERT_EQ(count, 6);
    // For six icons this is 6 + 6 * 14 = 90 bytes.
    ASSERT_EQ(group.size(), 6 + count * sizeof(GroupIconEntry));

    std::ifstream file(MORVENHALT_ICON_FILE, std::ios::binary);
    const std::string ico{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Entries in the icon file take 16 bytes, because they end in a 4-byte file offset where the
    // resource has a 2-byte id. Six of them need 6 + 96 = 102 bytes, which keeps the copies in the
    // loop inside the string.
    ASSERT_GE(ico.size(), 6u + 16u * count);

    std::set<unsigned> sizes;
    for (WORD index = 0; index < count; ++index) {
        GroupIconEntry entry;
        std::memcpy(&entry, group.data() + 6 + index * sizeof entry, sizeof entry);
        // A byte cannot hold 256, so the icon format writes that width as 0.
        sizes.insert(entry.width == 0 ? 256u : entry.width);
        // Each image is the very image of the icon file.
        DWORD offset = 0;
        DWORD bytes = 0;
        // For index 1 the image's length is read at 6 + 16 + 8 = 30 and its offset at 34. Resource
        // and file entries are paired by index, so both must list the images in the same order.
        std::memcpy(&bytes, ico.data() + 6 + 16 * index + 8, 4);
        std::memcpy(&offset, ico.data() + 6 + 16 * index + 12, 4);
        EXPECT_EQ(resource_bytes(MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3)), // RT_ICON
                  ico.substr(offset, bytes));
    }
    // The set drops duplicates, so with six entries each width has to occur exactly once.
    EXPECT_EQ(sizes, (std::set<unsigned>{16, 32, 48, 64, 128, 256}));
    EXPECT_NE(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(MORVENHALT_ICON_ID),
                         IMAGE_ICON, 32, 32, 0),
              nullptr);
}

TEST(ProgramResources, CarryTheManifest) {
    const std::string manifest =
        resource_bytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_FALSE(manifest.empty());
    // The parts are matched as plain text, not parsed as XML: another attribute order or a line
    // break inside a part fails the test even if the meaning is the same.
    for (const char* part : {
             "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
             "PerMonitorV2</dpiAwareness>",
             "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true"
             "</dpiAware>",
             "level=\"asInvoker\"",
             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", // Windows 10
             "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", // Windows 8.1
             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", // Windows 8
             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", // Windows 7
         }) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

// Looks a string up under the first language and code page the block lists. Failures come back as
// bracketed text rather than an error, so they show up in the caller's comparison message.
std::wstring version_string(const std::vector<char>& block, const wchar_t* name) {
    struct Translation {
        WORD language;
        WORD code_page;
    }* translations = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translations), &length) ||
        length < sizeof(Translation)) {
        return L"(no translation)";
    }
    // Language 0x0409 with code page 0x04b0, for example, gives
    // \StringFileInfo\040904b0\ProductName; the four-digit padding is part of the key.
    wchar_t path[128];
    swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language,
             translations->code_page, name);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(block.data(), path, reinterpret_cast<void**>(&value), &length)) {
        return L"(missing)";
    }
    // For strings the length counts characters including the final null, so "1.0.0" is reported as
    // 6 and 5 are kept.
    return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST(ProgramResources, CarryTheVersionBlock) {
    wchar_t path[32768];
    GetModuleFileNameW(nullptr, path, 32768);
    const DWORD size = GetFileVersionInfoSizeW(path, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));

    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } strings[] = {{L"ProductName", L"Morvenhalt"},
                   {L"CompanyName", L"Morvenhalt"},
                   {L"FileDescription", L"Morvenhalt"},
                   {L"ProductVersion", L"1.0.0"},
                   {L"FileVersion", L"1.0.0.0"}};
    for (const auto& s : strings) {
        EXPECT_EQ(version_string(block, s.name), s.value) << ::testing::PrintToString(s.name);
    }

    // Will point into block, so it is valid only as long as block is and must not be freed.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each half holds two 16-bit numbers: 0x00010000 is major 1, minor 0, and the zero low half
    // adds build 0, revision 0, giving 1.0.0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
}

} // namespace
} // namespace morvenhalt
