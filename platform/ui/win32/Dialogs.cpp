// The modal boxes and the two browse dialogs.
#include "platform/ui/win32/Win32Window.h"

// clang-format off
#include <commdlg.h>
#include <shlobj.h>
// clang-format on

#include "platform/Text.h"

namespace dbtool::ui::win32 {

namespace {

std::wstring currentDrive() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
    // On success n is the length without the terminator; a larger n is the size that would have
    // been needed, and then the buffer is not used.
    std::wstring cur(buffer, n <= MAX_PATH ? n : 0);
    // C:\Data\x gives C:\, while a network path has no colon in second place and is returned
    // whole.
    if (cur.size() >= 2 && cur[1] == L':') return cur.substr(0, 2) + L"\\";
    return cur;
}

int CALLBACK browseCallback(HWND h, UINT msg, LPARAM lp, LPARAM data) {
    if (msg == BFFM_INITIALIZED) {
        SetWindowTextW(h, L"Select Directory");
        // TRUE says that data is a path string and not an item list; it points into
        // selectDirectory()'s start, which lives until the dialog returns.
        SendMessageW(h, BFFM_SETSELECTIONW, TRUE, data);
    } else if (msg == BFFM_SELCHANGED) {
        // The chosen directory's name, shown and not editable.
        wchar_t path[MAX_PATH];
        if (SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lp), path))
            SendMessageW(h, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(path));
    }
    return 0;
}

}  // namespace

void Win32Backend::messageBox(const std::string& caption, const std::string& text, BoxKind kind) {
    UINT type = MB_OK | (kind == BoxKind::Error ? MB_ICONERROR : MB_ICONINFORMATION);
    HWND owner = kit_.main && IsWindowVisible(kit_.main) ? kit_.main : nullptr;
    // With no owner to disable, this flag makes the box block the thread's other top-level
    // windows.
    if (!owner) type |= MB_TASKMODAL;
    MessageBoxW(owner, wide(text).c_str(), wide(caption).c_str(), type);
}

std::optional<std::string> Win32Backend::selectDirectory(const std::string& initialDir) {
    std::wstring start = wide(initialDir);
    if (start.empty()) start = currentDrive();
    BROWSEINFOW bi{};
    bi.hwndOwner = kit_.main;
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NONEWFOLDERBUTTON | BIF_STATUSTEXT;
    bi.lpfn = &browseCallback;
    bi.lParam = reinterpret_cast<LPARAM>(start.c_str());
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
    if (!pidl) return std::nullopt;
    // Room for paths longer than MAX_PATH, which the Ex call below accepts because it is told the
    // size.
    std::wstring path(32768, L'\0');
    BOOL ok = SHGetPathFromIDListEx(pidl, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT);
    // The item list is the caller's to free, and this comes before the check so that both exits
    // release it.
    CoTaskMemFree(pidl);
    if (!ok) return std::nullopt;
    path.resize(wcslen(path.c_str()));
    return text::fromWide(path);
}

std::optional<std::string> Win32Backend::openFileName(const OpenFileOptions& o) {
    // The dialog wants pairs of strings, each ended by a null, and one more null after the last:
    // name, null, pattern, null, null.
    std::wstring filter = wide(o.filterName);
    filter.push_back(L'\0');
    filter += wide(o.filterPattern);
    filter.push_back(L'\0');
    filter.push_back(L'\0');
    const std::wstring title = wide(o.title), dir = wide(o.initialDir);
    std::wstring file = wide(o.fileName);
    // One buffer serves both ways: it starts with the suggested name, ended by the zero padding,
    // and receives the chosen path.
    file.resize(32768, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = kit_.main;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = dir.empty() ? nullptr : dir.c_str();
    ofn.lpstrTitle = title.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
    // Cancelling and a failed call both return FALSE, so the caller sees either as nothing chosen.
    if (!GetOpenFileNameW(&ofn)) return std::nullopt;
    file.resize(wcslen(file.c_str()));
    return text::fromWide(file);
}

}  // namespace dbtool::ui::win32
