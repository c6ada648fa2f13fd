// voxmark-wintool: looks at the top-level windows of a Windows session, for
// the checks that run the Windows programs under Wine.
//   find <title> <timeout ms>  "left top width height" of the visible window with that title
//   count <title>              how many visible windows have that title
//   foreground                 the title of the foreground window
//   close <title>              asks each visible window with that title to close (WM_CLOSE)
//   icon <file>                "icons <n> own <0|1>": the icons in a program, and whether the
//                              first is its own (not Windows' default application icon)
//   version <file>             the version information of a program
//   icon-sizes <file>          "dpi <d> small <s> from <f> big <b> from <f> sizes <n...>": the
//                              system's DPI, the sizes Windows asks for a window's small and big
//                              icon (as a DPI-aware program such as JUCE's sees them), the size in
//                              the program's first icon that Windows picks for each, and its sizes
//   repaint                    redraws every visible window each 100 ms until killed
//   hold                       keeps a hidden window until killed: Wine's virtual desktop
//                              stays up, instead of starting again for every test program
// The last one is for Wine 8, where IDXGIOutput::WaitForVBlank is a stub and JUCE,
// which sends its repaints on v-blank, shows only a window's first frame.
// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace
{
    std::wstring titleOf (HWND window)
    {
        wchar_t text[512] {};
        GetWindowTextW (window, text, 512);
        return text;
    }

    BOOL CALLBACK addIfVisible (HWND window, LPARAM list)
    {
        if (IsWindowVisible (window))
            reinterpret_cast<std::vector<HWND>*> (list)->push_back (window);
        return TRUE;
    }

    std::vector<HWND> visibleWindows()
    {
        std::vector<HWND> windows;
        EnumWindows (addIfVisible, reinterpret_cast<LPARAM> (&windows));
        return windows;
    }

    std::vector<HWND> windowsTitled (const std::wstring& title)
    {
        std::vector<HWND> found;
        for (auto w : visibleWindows())
            if (titleOf (w) == title)
                found.push_back (w);
        return found;
    }

    std::string narrow (const std::wstring& s)
    {
        const int n = WideCharToMultiByte (CP_UTF8, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string out (static_cast<size_t> (n > 0 ? n - 1 : 0), '\0');
        if (n > 1)
            WideCharToMultiByte (CP_UTF8, 0, s.c_str(), -1, out.data(), n, nullptr, nullptr);
        return out;
    }

    // An icon drawn at 32x32 on black, as 32-bit pixels.
    std::vector<DWORD> pixelsOf (HICON icon)
    {
        constexpr int size = 32;
        BITMAPINFO info {};
        info.bmiHeader.biSize = sizeof (info.bmiHeader);
        info.bmiHeader.biWidth = size;
        info.bmiHeader.biHeight = -size;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;

        std::vector<DWORD> pixels (size * size, 0);
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC (nullptr);
        HBITMAP bitmap = CreateDIBSection (dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmap != nullptr)
        {
            auto old = SelectObject (dc, bitmap);
            std::memset (bits, 0, size * size * 4);
            DrawIconEx (dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
            GdiFlush();
            std::memcpy (pixels.data(), bits, size * size * 4);
            SelectObject (dc, old);
            DeleteObject (bitmap);
        }
        DeleteDC (dc);
        return pixels;
    }

    int find (const std::wstring& title, int timeoutMs)
    {
        for (int waited = 0;; waited += 100)
        {
            const auto found = windowsTitled (title);
            if (! found.empty())
            {
                RECT r {};
                GetWindowRect (found.front(), &r);
                std::printf ("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
                return 0;
            }
            if (waited >= timeoutMs)
                return 1;
            Sleep (100);
        }
    }

    int icon (const std::wstring& file)
    {
        const auto icons = ExtractIconExW (file.c_str(), -1, nullptr, nullptr, 0);
        HICON first = nullptr;
        if (icons == 0 || ExtractIconExW (file.c_str(), 0, &first, nullptr, 1) == 0 || first == nullptr)
        {
            std::printf ("icons 0 own 0\n");
            return 0;
        }
        const bool own = pixelsOf (first) != pixelsOf (LoadIconW (nullptr, IDI_APPLICATION));
        std::printf ("icons %u own %d\n", icons, own ? 1 : 0);
        DestroyIcon (first);
        return 0;
    }

    int version (const std::wstring& file)
    {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW (file.c_str(), &ignored);
        if (size == 0)
            return 1;
        std::vector<char> data (size);
        if (! GetFileVersionInfoW (file.c_str(), 0, size, data.data()))
            return 1;

        struct Translation
        {
            WORD language, codePage;
        }* translations = nullptr;
        UINT length = 0;
        if (! VerQueryValueW (data.data(), L"\\VarFileInfo\\Translation",
                              reinterpret_cast<void**> (&translations), &length)
            || length < sizeof (Translation))
            return 1;

        for (const wchar_t* key : { L"ProductName", L"CompanyName", L"FileDescription",
                                    L"FileVersion", L"ProductVersion", L"LegalCopyright" })
        {
            wchar_t path[128];
            std::swprintf (path, 128, L"\\StringFileInfo\\%04x%04x\\%ls",
                           translations[0].language, translations[0].codePage, key);
            wchar_t* value = nullptr;
            UINT valueLength = 0;
            const bool found = VerQueryValueW (data.data(), path, reinterpret_cast<void**> (&value), &valueLength)
                            && valueLength > 0;
            std::printf ("%s=%s\n", narrow (key).c_str(), found ? narrow (value).c_str() : "");
        }
        return 0;
    }

    BOOL CALLBACK takeFirstName (HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found)
    {
        auto& out = *reinterpret_cast<std::wstring*> (found);
        out = IS_INTRESOURCE (name) ? L"#" + std::to_wstring (reinterpret_cast<ULONG_PTR> (name)) : std::wstring (name);
        return FALSE;
    }

    int iconSizes (const std::wstring& file)
    {
        // As JUCE's programs are: aware of the display's DPI.
        using SetContext = BOOL (WINAPI*) (HANDLE);
        using GetDpi = UINT (WINAPI*) ();
        const auto user32 = GetModuleHandleW (L"user32.dll");
        if (auto set = reinterpret_cast<SetContext> (reinterpret_cast<void*> (GetProcAddress (user32, "SetProcessDpiAwarenessContext"))))
            set (reinterpret_cast<HANDLE> (static_cast<LONG_PTR> (-4)));   // per monitor, version 2
        const auto getDpi = reinterpret_cast<GetDpi> (reinterpret_cast<void*> (GetProcAddress (user32, "GetDpiForSystem")));
        const unsigned dpi = getDpi != nullptr ? getDpi() : 0;
        const int small = GetSystemMetrics (SM_CXSMICON), big = GetSystemMetrics (SM_CXICON);

        const auto module = LoadLibraryExW (file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        std::wstring name;
        if (module == nullptr || (EnumResourceNamesW (module, RT_GROUP_ICON, takeFirstName, reinterpret_cast<LONG_PTR> (&name)), name.empty()))
            return 1;
        const auto resource = FindResourceW (module, name.c_str(), RT_GROUP_ICON);
        auto* directory = resource != nullptr ? static_cast<BYTE*> (LockResource (LoadResource (module, resource))) : nullptr;
        if (directory == nullptr)
            return 1;

        // The group's header (3 words), then 14-byte entries: width, height
        // (0 for 256), ..., and the icon's resource number in the last word.
        const int count = reinterpret_cast<const WORD*> (directory)[2];
        const auto entry = [&] (int i) { return directory + 6 + 14 * i; };
        const auto sizeOf = [&] (int i) { return entry (i)[0] == 0 ? 256 : int (entry (i)[0]); };
        const auto picked = [&] (int size)
        {
            const int id = LookupIconIdFromDirectoryEx (directory, TRUE, size, size, LR_DEFAULTCOLOR);
            for (int i = 0; i < count; ++i)
                if (*reinterpret_cast<const WORD*> (entry (i) + 12) == id)
                    return sizeOf (i);
            return 0;
        };

        std::printf ("dpi %u small %d from %d big %d from %d sizes", dpi, small, picked (small), big, picked (big));
        for (int i = 0; i < count; ++i)
            std::printf (" %d", sizeOf (i));
        std::printf ("\n");
        return 0;
    }

    int repaint()
    {
        for (;;)
        {
            for (auto w : visibleWindows())
                RedrawWindow (w, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
            Sleep (100);
        }
    }

    int hold()
    {
        CreateWindowExW (0, L"STATIC", L"voxmark-wintool hold", WS_POPUP, 0, 0, 1, 1,
                         nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
        MSG message;
        while (GetMessageW (&message, nullptr, 0, 0) > 0)
            DispatchMessageW (&message);
        return 0;
    }
}

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW (GetCommandLineW(), &argc);
    const std::wstring command = argc > 1 ? argv[1] : L"";

    if (command == L"find" && argc == 4)
        return find (argv[2], _wtoi (argv[3]));
    if (command == L"count" && argc == 3)
    {
        std::printf ("%u\n", unsigned (windowsTitled (argv[2]).size()));
        return 0;
    }
    if (command == L"close" && argc == 3)
    {
        for (const HWND window : windowsTitled (argv[2]))
            PostMessageW (window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (command == L"foreground")
    {
        std::printf ("%s\n", narrow (titleOf (GetForegroundWindow())).c_str());
        return 0;
    }
    if (command == L"icon" && argc == 3)
        return icon (argv[2]);
    if (command == L"version" && argc == 3)
        return version (argv[2]);
    if (command == L"icon-sizes" && argc == 3)
        return iconSizes (argv[2]);
    if (command == L"repaint")
        return repaint();
    if (command == L"hold")
        return hold();

    std::fputs ("usage: voxmark-wintool find <title> <timeout ms> | count <title> | foreground"
                " | close <title> | icon <file> | version <file> | icon-sizes <file> | repaint | hold\n",
                stderr);
    return 2;
}
