#pragma once
// A scratch folder per test with a "backup" of random bytes in an Arhiv, and
// the lines a copy run prints.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "offsite/Copies.h"

namespace dbtool::testing {

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// sha256sum's answer: a hash computed by another program than ours.
inline std::string sha256sum(const std::filesystem::path& p) {
    const std::string cmd = "sha256sum '" + p.string() + "'";
    std::FILE* f = popen(cmd.c_str(), "r");
    char b[65] = {};
    const std::size_t n = f ? std::fread(b, 1, 64, f) : 0;
    if (f) pclose(f);
    return std::string(b, n);
}

class OffsiteFixture : public ::testing::Test {
public:
    void SetUp() override {
        std::string name = std::string("dbtool-offsite-") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        for (char& c : name)
            if (c == '/') c = '_';
        dir = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(dir / "Arhiv");
        // The database whose rights the copies and the copy history follow.
        std::ofstream(dir / "main.gdb") << "database";
        std::filesystem::permissions(dir / "main.gdb", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write |
                                                           std::filesystem::perms::group_read);
        lines.line = [this](const std::string& l) { out.push_back(l); };
        lines.error = [this](const std::string& l) { err.push_back(l); };
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // A file of `size` random bytes in Arhiv.
    std::filesystem::path backup(const std::string& name, std::size_t size) {
        const auto path = dir / "Arhiv" / name;
        std::mt19937_64 random(size + name.size());
        std::string bytes(size, '\0');
        for (auto& c : bytes) c = static_cast<char>(random());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string archive() const { return (dir / "Arhiv").string(); }
    std::string database() const { return (dir / "main.gdb").string(); }

    // The id of a process that has ended (a run killed mid-copy).
    static std::uint32_t endedProcess() {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        int status = 0;
        waitpid(child, &status, 0);
        return static_cast<std::uint32_t>(child);
    }

    std::string joined(const std::vector<std::string>& v) const {
        std::string s;
        for (const auto& l : v) s += l + "\n";
        return s;
    }

    std::filesystem::path dir;
    offsite::CopyLines lines;
    std::vector<std::string> out, err;
};

}  // namespace dbtool::testing
