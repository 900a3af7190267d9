// A stand-in for Windows' remote desktop client (mstsc.exe) in the tests. It writes the
// arguments it was started with, one a line in UTF-8, to the file that WPP_MSTSC_RECORD
// names, and a copy of the file its first argument names to that name plus ".rdp"; then it
// stays, as a client with an open desktop does, until it is closed (WM_CLOSE, as a program
// ending it asks) or a minute has passed.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <windows.h>

namespace
{

std::string utf8(const wchar_t* text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string bytes(std::size_t(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    bytes.pop_back(); // the terminating zero
    return bytes;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // The message queue exists before anyone learns of this process.
    MSG message;
    ::PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    const wchar_t* record = ::_wgetenv(L"WPP_MSTSC_RECORD");
    if (record == nullptr || *record == L'\0')
        return 2;
    const std::filesystem::path target(record);
    std::error_code error;
    if (argc > 1) {
        std::filesystem::path copy = target;
        copy += L".rdp";
        std::filesystem::copy_file(argv[1], copy, std::filesystem::copy_options::overwrite_existing,
                                   error);
    }
    // The list appears whole: written beside it, then renamed.
    std::filesystem::path partial = target;
    partial += L".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        for (int i = 1; i < argc; ++i)
            out << utf8(argv[i]) << '\n';
        if (!out)
            return 3;
    }
    std::filesystem::rename(partial, target, error);
    if (error)
        return 4;
    ::SetTimer(nullptr, 0, 60000, nullptr);
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_CLOSE || message.message == WM_TIMER)
            return 0;
        ::DispatchMessageW(&message);
    }
    return 0;
}
