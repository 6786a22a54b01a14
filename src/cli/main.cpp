// lzsspack [OPTION]... COMMAND INPUT OUTPUT: packs or unpacks one file.
#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#endif

#include "run.hpp"

namespace {

#if defined(_WIN32)
// The arguments in UTF-8, from the wide command line: the narrow argv holds
// them in the ANSI code page, which cannot name every file. Left as they
// are if that cannot be done.
void utf8_arguments(int& argc, char**& argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return;
    auto** utf8 =
        static_cast<char**>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(char*)));
    bool ok = utf8 != nullptr;
    for (int i = 0; ok && i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        utf8[i] = n > 0 ? static_cast<char*>(std::malloc(static_cast<std::size_t>(n))) : nullptr;
        ok = utf8[i] != nullptr &&
             WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8[i], n, nullptr, nullptr) == n;
    }
    if (ok) {
        argc = count;
        argv = utf8;
    }
    LocalFree(wide);
}
#endif

}  // namespace

int main(int argc, char* argv[]) {
#if defined(_WIN32)
    utf8_arguments(argc, argv);
#endif
    return cli::run(argc, argv);
}
