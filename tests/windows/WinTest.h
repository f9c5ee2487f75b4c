#pragma once
// Shared by the Windows test programs: paths beside the test exe, a scratch
// directory, the test service.
#include <filesystem>
#include <string>

#include "platform/services/win32/ServiceAdmin.h"
#include "Remote.h"

namespace dbtool::wintest {

inline constexpr const char* kService = "srvFrontol";

inline std::filesystem::path u8path(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}
inline std::string str(const std::filesystem::path& p) {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

// The folder of the running test exe (build/<preset>/tests/windows).
inline std::filesystem::path here() { return u8path(ui::remote::executablePath()).parent_path(); }
inline std::filesystem::path testServiceExe() { return here() / "dbtool_test_service.exe"; }
inline std::filesystem::path launchProbeExe() { return here() / "launch_probe.exe"; }
inline std::filesystem::path toolExe() { return here().parent_path().parent_path() / "dbtool.exe"; }

// A fresh folder in the temp directory, with blanks and Cyrillic in its name;
// removed with everything in it.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag) {
        static int serial = 0;
        path_ = std::filesystem::temp_directory_path() /
                u8path("dbtool " + tag + " \xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0 " +  // "папка"
                       std::to_string(std::filesystem::file_time_type::clock::now().time_since_epoch().count()) + "-" +
                       std::to_string(++serial));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return wintest::str(path_); }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& p) {
    std::string s;
    if (FILE* f = _wfopen(p.c_str(), L"rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        fclose(f);
    }
    return s;
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    if (FILE* f = _wfopen(p.c_str(), L"wb")) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

}  // namespace dbtool::wintest
