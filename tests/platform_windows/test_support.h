#pragma once

// Helpers for the Windows layer's tests: folders of their own, files, and the helper program.

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace morvenhalt::testing {

// A fresh folder under the temporary folder, removed with everything in it at the end. The
// name carries Cyrillic letters and a space unless asked otherwise, as a user's might.
enum class FolderName { Plain, CyrillicWithSpace };
class TempFolder {
  public:
    explicit TempFolder(FolderName kind = FolderName::CyrillicWithSpace);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& path() const { return m_path; }
    std::wstring file(const std::wstring& name) const { return m_path + L"\\" + name; }

  private:
    std::wstring m_path;
};

void remove_tree(const std::wstring& path);
bool file_exists(const std::wstring& path);
std::optional<std::string> read_bytes(const std::wstring& path);
void write_bytes(const std::wstring& path, const std::string& bytes);

// The folder of the running test program, where the helper program is built too.
std::wstring program_folder();
std::wstring helper_program();

// Polls until the condition holds or the limit passes; the answer is the condition's last value.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

// Sets an environment variable for the rest of the scope, then puts back what was there.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const std::wstring& name, const std::optional<std::wstring>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::wstring m_name;
    std::optional<std::wstring> m_previous;
};

std::optional<std::wstring> environment_value(const std::wstring& name);

} // namespace morvenhalt::testing
