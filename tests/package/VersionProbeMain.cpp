// Reads an exe's version resource back through the Windows API, as Explorer's
// file properties do, and prints it one value a line (UTF-8):
//   fixed FILEVERSION PRODUCTVERSION
//   NAME=VALUE   (each string of the first translation)
//   manifest VERSION   (the assembly version of the manifest resource)
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Prints the version data of one file for another program or a person to compare. wmain loads the
// version block into memory and queries it for the fixed numbers, the first translation and the
// strings stored under it, then maps the file as data to read its manifest. Each missing part
// except a single string ends the run with status 1, after whatever was already printed.
std::string utf8(const wchar_t* text) {
    // With length -1 the count includes the closing zero: "ab" gives 3 and a string of 2. A result
    // of 0 is a failure and gives an empty string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string fourParts(DWORD high, DWORD low) {
    char text[64];
    // Each DWORD holds two 16-bit parts, high one first: 0x00010002 and 0x00030004 print as
    // 1.2.3.4.
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low));
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: version_probe FILE\n");
        return 2;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) {
        std::fprintf(stderr, "no version resource (error %lu)\n", GetLastError());
        return 1;
    }
    // The pointers VerQueryValueW returns point into this block, so it must outlive fixed,
    // translations and value.
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(argv[1], 0, size, data.data())) {
        std::fprintf(stderr, "GetFileVersionInfoW failed (error %lu)\n", GetLastError());
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed) {
        std::fprintf(stderr, "no fixed file info\n");
        return 1;
    }
    std::printf("fixed %s %s\n", fourParts(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str(),
                fourParts(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());

    struct Translation {
        WORD language, codePage;
    }* translations = nullptr;
    // length is in bytes here, so this makes sure that one whole entry is there before it is read.
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &length) ||
        length < sizeof(Translation)) {
        std::fprintf(stderr, "no translation\n");
        return 1;
    }
    for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                                L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
        wchar_t path[128];
        // The key is language and code page as four hex digits each: 0x0409 and 0x04b0 give
        // 040904b0.
        swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language, translations->codePage,
                 name);
        wchar_t* value = nullptr;
        // A string that is absent is skipped, so it shows only as a missing line.
        if (VerQueryValueW(data.data(), path, reinterpret_cast<void**>(&value), &length) && value)
            std::printf("%s=%s\n", utf8(name).c_str(), utf8(value).c_str());
    }

    // The manifest (resource 1 of type 24): its own assemblyIdentity's version.
    HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // A null from any step passes down the chain to the single check on xml.
    HRSRC found = module ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const char* xml = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (!xml) {
        std::fprintf(stderr, "no manifest resource\n");
        return 1;
    }
    // Resource data has no closing zero to rely on, so the length comes from SizeofResource.
    const std::string manifest(xml, SizeofResource(module, found));
    const std::string::size_type identity = manifest.find("<assemblyIdentity");
    // Searching from the identity passes over the version in the XML declaration.
    const std::string::size_type at = manifest.find("version=\"", identity);
    if (identity == std::string::npos || at == std::string::npos) {
        std::fprintf(stderr, "no assembly version in the manifest\n");
        return 1;
    }
    // 9 is the length of version=" with its quote; the value runs to the next quote.
    const std::string::size_type from = at + 9;
    std::printf("manifest %s\n", manifest.substr(from, manifest.find('"', from) - from).c_str());
    return 0;
}
