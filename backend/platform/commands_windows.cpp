/*
 * Runs a Windows program to its end and gives back its exit code and, on request, its output.
 * run_command takes PATH and PATHEXT from the process environment, has find_program turn the name
 * into a file, and starts that file with its standard handles redirected. Handles a child can
 * inherit are made and let go under one process-wide lock; reading and waiting come after the lock
 * is released, so a long run does not hold up others. When the program cannot be found or started,
 * the result comes back early with start_error set, and OwnedHandle closes whatever was open.
 */
#include "commands_windows.h"
#include "command_line_windows.h"
#include "text_windows.h"

#include <windows.h>

#include <mutex>

namespace morvenhalt {
namespace {

// Strips one pair of surrounding double quotes from each part and drops empty parts, so callers
// may use back() on a part unchecked. The list "C:\a b";;D:\c gives C:\a b and D:\c.
std::vector<std::wstring> split_list(std::wstring_view list) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    // The last part has no separator after it: end becomes list.size(), and the step past it to
    // size() + 1 ends the loop.
    while (start <= list.size()) {
        std::size_t end = list.find(L';', start);
        if (end == std::wstring_view::npos) {
            end = list.size();
        }
        std::wstring part(list.substr(start, end - start));
        // The size test keeps a lone quote character from passing as both the opening and the
        // closing one.
        if (part.size() >= 2 && part.front() == L'"' && part.back() == L'"') {
            part = part.substr(1, part.size() - 2);
        }
        if (!part.empty()) {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    return parts;
}

// Works on its own copy and serves comparison only; the paths handed back keep the case they came
// with.
std::wstring lower(std::wstring text) {
    if (!text.empty()) {
        CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    }
    return text;
}

// A path whose attributes cannot be read, for whatever reason, counts as no file.
bool is_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// With the extensions .COM and .EXE, the base C:\t\a.exe is tried first as it stands, then as
// C:\t\a.exe.COM and C:\t\a.exe.EXE; the base C:\t\a is tried only with an extension added.
std::optional<std::wstring> find_with_extensions(const std::wstring& base,
                                                 const std::vector<std::wstring>& extensions) {
    const std::wstring lower_base = lower(base);
    for (const std::wstring& extension : extensions) {
        const std::wstring lower_extension = lower(extension);
        // The size test comes first because the subtraction after it would wrap around for a base
        // shorter than the extension.
        if (lower_base.size() > lower_extension.size() &&
            lower_base.compare(lower_base.size() - lower_extension.size(), std::wstring::npos,
                               lower_extension) == 0) {
            if (is_file(base)) {
                return base;
            }
            // Another matching extension would only test the same file again.
            break;
        }
    }
    for (const std::wstring& extension : extensions) {
        if (is_file(base + extension)) {
            return base + extension;
        }
    }
    return std::nullopt;
}

// Gives an empty string both for a variable that is not set and for one that is empty.
std::wstring environment_variable(const wchar_t* name) {
    std::wstring value(1024, L'\0');
    for (;;) {
        const DWORD length =
            GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            return {};
        }
        // On success the length leaves out the terminator and so is below the buffer's size;
        // otherwise it is the size needed, terminator included. A value of 1500 characters first
        // returns 1501, then 1500 on the second pass. The loop also copes with a value that grows
        // between two calls.
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.assign(length, L'\0');
    }
}

// Sole owner of a handle, not copyable so that it is closed once. Null and INVALID_HANDLE_VALUE
// both mean no handle, since CreateFileW reports failure with the second while other calls leave
// null.
class OwnedHandle {
  public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : m_handle(handle) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    HANDLE get() const { return m_handle; }
    // Lets a system call fill the slot directly. Whatever the slot held is overwritten without
    // being closed, so use it only on an empty owner.
    HANDLE* out() { return &m_handle; }
    bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    void reset() {
        if (valid()) {
            CloseHandle(m_handle);
        }
        m_handle = nullptr;
    }

  private:
    HANDLE m_handle = nullptr;
};

// Every child inherits every inheritable handle of the process at the moment it is made. The
// child's ends of the pipes are inheritable only while this lock is held, so two runs at once
// cannot hand each other's pipe to the wrong child, which would keep its read from ending.
std::mutex& inheritance_lock() {
    static std::mutex lock;
    return lock;
}

} // namespace

CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                          CaptureOutput capture) {
    CommandResult result;
    const std::optional<std::wstring> found = find_program(
        utf8_to_wide(program), environment_variable(L"PATH"), environment_variable(L"PATHEXT"));
    if (!found) {
        result.start_error = "exec: \"" + program + "\": executable file not found in %PATH%";
        return result;
    }
    // The name as it was asked for, not the path found, becomes the child's argv[0]. The string is
    // not const because CreateProcessW may write into the command line it is given.
    std::wstring command_line = utf8_to_wide(build_windows_command_line(program, args));

    OwnedHandle output_read;
    OwnedHandle child_input;
    OwnedHandle child_output;
    PROCESS_INFORMATION process{};
    {
        std::lock_guard guard(inheritance_lock());
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        // Standard input reads as empty: the program sees the end at once.
        *child_input.out() =
            CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // CreatePipe makes both ends inheritable, so the reading end, which is ours, is taken out
        // of inheritance before the child is made.
        if (capture == CaptureOutput::Yes) {
            // One pipe for both streams keeps their bytes in the order written.
            if (!CreatePipe(output_read.out(), child_output.out(), &inheritable, 0) ||
                !SetHandleInformation(output_read.get(), HANDLE_FLAG_INHERIT, 0)) {
                result.start_error = "pipe: " + last_error_text();
                return result;
            }
        } else {
            *child_output.out() =
                CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        if (!child_input.valid() || !child_output.valid()) {
            result.start_error = "open NUL: " + last_error_text();
            return result;
        }

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_input.get();
        startup.hStdOutput = child_output.get();
        startup.hStdError = child_output.get();
        // No creation flags: the program gets its console as any program started by a
        // program without one does; the environment and working folder are ours.
        if (!CreateProcessW(found->c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            nullptr, &startup, &process)) {
            result.start_error = "exec " + wide_to_utf8(*found) + ": " + last_error_text();
            return result;
        }
        // Only the child may hold the pipe's writing end now, so the read ends when the
        // child (and anything it handed the handle to) has closed it.
        child_input.reset();
        child_output.reset();
    }
    OwnedHandle process_handle(process.hProcess);
    OwnedHandle thread_handle(process.hThread);

    // Read to the end before waiting: a child that fills the pipe stops until someone reads, so
    // waiting first could leave both sides waiting for good.
    if (capture == CaptureOutput::Yes) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(output_read.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
            result.output.append(buffer, got);
        }
    }
    WaitForSingleObject(process_handle.get(), INFINITE);
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process_handle.get(), &exit_code)) {
        result.start_error = "wait: " + last_error_text();
        return result;
    }
    // The code is unsigned and stays positive when widened: 0xC0000005 comes out as 3221225477,
    // not as a negative number.
    result.exit_code = static_cast<std::int64_t>(exit_code);
    return result;
}

std::optional<std::wstring> find_program(std::wstring_view name, std::wstring_view path_list,
                                         std::wstring_view pathext_list) {
    if (name.empty()) {
        return std::nullopt;
    }
    std::vector<std::wstring> extensions = split_list(pathext_list);
    if (extensions.empty()) {
        extensions = {L".COM", L".EXE", L".BAT", L".CMD"};
    }
    const std::wstring wide_name(name);
    // The colon counts as well, so a name with only a drive, such as C:tool, is not looked for
    // along PATH.
    if (wide_name.find_first_of(L"\\/:") != std::wstring::npos) {
        return find_with_extensions(wide_name, extensions);
    }
    // Only the listed folders are tried; the current folder gets no turn of its own. C:\Tools and
    // git make the base C:\Tools\git.
    for (std::wstring folder : split_list(path_list)) {
        if (folder.back() != L'\\' && folder.back() != L'/') {
            folder.push_back(L'\\');
        }
        if (auto found = find_with_extensions(folder + wide_name, extensions)) {
            return found;
        }
    }
    return std::nullopt;
}

} // namespace morvenhalt
