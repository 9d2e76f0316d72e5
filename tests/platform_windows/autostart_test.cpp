// The start-at-logon entry in this prefix's real Run key. The tests share that one value, so
// CTest never runs two of them at once; each puts back what it found.
#include "production_ports.h"
#include "test_support.h"
#include "text_windows.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValue = L"Morvenhalt";

// Only the field that fits the type is filled: text for the two string types, number for
// REG_DWORD.
struct Value {
    DWORD type;
    std::wstring text;
    DWORD number;
};

// A missing key, a missing value and data over 4096 bytes all come back as nullopt.
std::optional<Value> read_value() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    BYTE data[4096];
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    const LSTATUS status = RegQueryValueExW(key, kValue, nullptr, &type, data, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return std::nullopt;
    }
    Value value{type, {}, 0};
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // The size is in bytes and normally counts the terminator: ab is stored as 6 bytes, read
        // as 3 characters and trimmed to 2. A stored string need not end in a null, so the length
        // comes from the size alone.
        value.text.assign(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
        while (!value.text.empty() && value.text.back() == L'\0') {
            value.text.pop_back();
        }
    } else if (type == REG_DWORD) {
        value.number = *reinterpret_cast<const DWORD*>(data);
    }
    return value;
}

void write_value(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, kValue, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void write_text(const std::wstring& text) {
    // The registry wants bytes, terminator included: 2 characters make (2 + 1) * 2 = 6.
    write_value(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void delete_value() {
    HKEY key = nullptr;
    // A missing key or value is accepted silently, so this can run when there is nothing to
    // delete.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, kValue);
        RegCloseKey(key);
    }
}

// -1 tells a key that could not be opened from one without the value, which gives 0.
int values_named_morvenhalt() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return -1;
    }
    int count = 0;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // Set anew each time round: the call takes the buffer's size here and overwrites it with
        // the name's length, which would be too small a size for a longer name next.
        DWORD length = 256;
        if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        if (std::wstring(name, length) == kValue) {
            ++count;
        }
    }
    RegCloseKey(key);
    return count;
}

// This is the test program's own path, since the store runs inside it. The quotes keep a path with
// spaces together as one program name in the command line.
std::wstring quoted_own_path() {
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    return L"\"" + std::wstring(path, length) + L"\"";
}

class RunKeyEntry : public ::testing::Test {
  protected:
    void SetUp() override { delete_value(); }
    void TearDown() override { delete_value(); }

    // GoogleTest builds a new fixture for each test, so no store object is carried from one test
    // to another.
    std::shared_ptr<AutoStartStore> m_store = makeSystemAutoStartStore();
};

TEST_F(RunKeyEntry, EnableTwiceLeavesOneStringValueWithTheQuotedPath) {
    EXPECT_FALSE(m_store->is_enabled());
    EXPECT_EQ(m_store->enable(), std::nullopt);
    EXPECT_EQ(m_store->enable(), std::nullopt);
    EXPECT_TRUE(m_store->is_enabled());
    EXPECT_EQ(values_named_morvenhalt(), 1);
    const auto value = read_value();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value->text, quoted_own_path());
}

TEST_F(RunKeyEntry, EnableThenDisableLeavesNone) {
    // Stops here on failure, since disabling an entry that was never written would pass for the
    // wrong reason.
    ASSERT_EQ(m_store->enable(), std::nullopt);
    EXPECT_EQ(m_store->disable(), std::nullopt);
    EXPECT_FALSE(read_value());
    EXPECT_FALSE(m_store->is_enabled());
}

TEST_F(RunKeyEntry, DisableWithNoEntrySucceeds) {
    EXPECT_EQ(m_store->disable(), std::nullopt);
    EXPECT_FALSE(read_value());
}

TEST_F(RunKeyEntry, AValueOfAnotherTypeReadsAsAbsentAndSurvivesDisable) {
    const DWORD number = 42;
    write_value(REG_DWORD, &number, sizeof number);
    EXPECT_FALSE(m_store->is_enabled());
    // Disable reports success yet leaves the number alone: a value that is not a string does not
    // count as our entry.
    EXPECT_EQ(m_store->disable(), std::nullopt);
    const auto value = read_value();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value->number, 42u);
}

TEST_F(RunKeyEntry, AnExpandableStringCountsAndIsDeleted) {
    const std::wstring text = L"\"%LOCALAPPDATA%\\Morvenhalt\\morvenhalt.exe\"";
    write_value(REG_EXPAND_SZ, text.c_str(),
                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    EXPECT_TRUE(m_store->is_enabled());
    EXPECT_EQ(m_store->disable(), std::nullopt);
    EXPECT_FALSE(read_value());
}

TEST_F(RunKeyEntry, AValueWithAnotherPathStillCountsAndEnableRewritesIt) {
    write_text(L"\"C:\\Старое место\\morvenhalt.exe\"");
    // Presence counts, not the path; enable then replaces the text with the current one.
    EXPECT_TRUE(m_store->is_enabled());
    EXPECT_EQ(m_store->enable(), std::nullopt);
    const auto value = read_value();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->text, quoted_own_path());
}

TEST_F(RunKeyEntry, OtherValuesOfTheKeyAreLeftAlone) {
    const std::wstring other_name = L"MorvenhaltTestNeighbour";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    const std::wstring data = L"neighbour.exe";
    RegSetValueExW(key, other_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(m_store->enable(), std::nullopt);
    EXPECT_EQ(m_store->disable(), std::nullopt);
    // Null buffers ask only whether the value exists. The answer is kept until after the cleanup,
    // so a failed check cannot leave the neighbour behind.
    const LSTATUS neighbour =
        RegQueryValueExW(key, other_name.c_str(), nullptr, nullptr, nullptr, nullptr);
    RegDeleteValueW(key, other_name.c_str());
    RegCloseKey(key);
    EXPECT_EQ(neighbour, ERROR_SUCCESS);
}

} // namespace
} // namespace morvenhalt
