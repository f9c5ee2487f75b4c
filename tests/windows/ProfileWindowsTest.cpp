// The table of profile-string cases against the real API (GetPrivateProfileStringW,
// WritePrivateProfileStringW through dbtool::profile): every row must give the
// result our Linux implementation gives, except where the row says Windows or
// Wine does otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "WinTest.h"
#include "platform/Text.h"
#include "platform/ini/Profile.h"
#include "tests/ini/ProfileCases.h"

using namespace dbtool;
using namespace dbtool::profile_cases;
namespace stdfs = std::filesystem;

namespace {

// Files are ANSI (code page 1251 here): the table's UTF-8 bytes are converted.
std::string fileBytes(const ProfileCase& c, const std::string& utf8) {
    // A row without kUtf8 is taken as raw bytes and reaches the disk unchanged.
    return has(c, kUtf8) ? text::toServer(utf8) : utf8;
}

// Where the row's result is not checked here, and why; empty: checked.
std::string skipReason(const ProfileCase& c) {
    if (has(c, kPosixOnly)) return "a rule of our POSIX implementation only: " + c.note;
    const bool wine = ui::remote::underWine();
    if (has(c, kNeedsNonRoot) && wine)
        return "needs an ordinary user: Wine runs as root here, and root ignores the permission bits";
    // The switch in the test leaves these two set-ups empty because this skip keeps them from
    // getting there.
    if (c.setup == Setup::Symlink || c.setup == Setup::Unreadable) return "no such file set-up on Windows";
    return {};
}

class WindowsProfile : public ::testing::TestWithParam<ProfileCase> {};

// Builds the row's file set-up, makes its one call, then compares the returned value, the file's
// bytes and the rereads. Differences are collected instead of failing at once, since the row's
// flags decide at the end whether they count.
TEST_P(WindowsProfile, GivesTheTableResult) {
    const ProfileCase& c = GetParam();
    if (auto why = skipReason(c); !why.empty()) GTEST_SKIP() << why;
    const bool wine = ui::remote::underWine();

    wintest::ScratchDir dir("ini");
    const stdfs::path d = dir.path();
    stdfs::path ini = d / "t.ini";
    switch (c.setup) {
        case Setup::NoFile: break;
        case Setup::File: wintest::writeFile(ini, fileBytes(c, c.before)); break;
        case Setup::Directory: stdfs::create_directory(ini); break;
        case Setup::ReadOnlyFile:
            wintest::writeFile(ini, fileBytes(c, c.before));
            stdfs::permissions(ini, stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
                            stdfs::perm_options::remove);
            break;
        case Setup::ReadOnlyDir:
            stdfs::create_directory(d / "ro");
            ini = d / "ro" / "t.ini";
            wintest::writeFile(ini, fileBytes(c, c.before));
            stdfs::permissions(d / "ro", stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
                            stdfs::perm_options::remove);
            break;
        case Setup::ParentIsFile:
            // A plain file "f" stands where the path needs a folder, so d\f\t.ini cannot be opened
            // or created.
            wintest::writeFile(d / "f", "");
            ini = d / "f" / "t.ini";
            break;
        // The folders are deliberately not made here; the row says what the call does without
        // them.
        case Setup::MissingParents: ini = d / "a" / "b" / "t.ini"; break;
        case Setup::Unreadable:
        case Setup::Symlink: break;
    }
    const std::string path = wintest::str(ini);
    std::vector<std::string> mismatches;
    auto check = [&](const std::string& what, const std::string& got, const std::string& want) {
        if (got == want) return;
        // Texts are cut to 80 bytes but the full sizes are printed, so two long values that differ
        // only in length can still be told apart.
        std::string m = what + ": got \"" + got.substr(0, 80) + "\" (" + std::to_string(got.size()) +
                        " bytes), want \"" + want.substr(0, 80) + "\" (" + std::to_string(want.size()) + " bytes)";
        mismatches.push_back(m);
    };

    if (c.call == Call::Read) {
        // The row's Wine value counts only when it is flagged and we really run there; on Windows
        // the same row must give the common result.
        std::string want = has(c, kWineDiffers) && wine ? c.wine : c.expected;
        check("read", profile::readString(path, c.section, c.key, c.arg), want);
    } else {
        bool ok = profile::writeString(path, c.section, c.key, c.arg);
        if (ok != c.ok) mismatches.push_back(std::string("write returned ") + (ok ? "true" : "false"));
        // Wine rewrites the whole file on a write, so its bytes are no evidence.
        if (!wine && !has(c, kOurFormat) && hasFileAfter(c.setup))
            check("file", wintest::readFile(ini), fileBytes(c, c.after));
        // A write that should fail must leave the old content byte for byte. This is checked under
        // Wine too.
        if (!c.ok && hasFileAfter(c.setup) && c.setup != Setup::NoFile && c.setup != Setup::MissingParents)
            check("file kept", wintest::readFile(ini), fileBytes(c, c.before));
        // Rereads go through the API and not the raw bytes, so they also check the writes whose
        // file layout is not compared.
        for (const auto& r : c.rereads)
            check("reread [" + r.section + "] " + r.key, profile::readString(path, r.section, r.key, r.def),
                  r.expected);
    }
    // No temporary file is left beside the INI file.
    std::vector<std::string> left;
    // Only names the set-ups use are accepted: the INI file, "f", "ro", "a" and "a\b". A stray
    // file such as ro\x.tmp would be reported by that relative path.
    for (const auto& e : stdfs::recursive_directory_iterator(d)) {
        const stdfs::path rel = stdfs::relative(e.path(), d);
        if (e.path() != ini && rel != "f" && rel != "ro" && rel != "a" && rel != stdfs::path("a") / "b" &&
            !(c.setup == Setup::Directory && e.path() == ini))
            left.push_back(wintest::str(rel));
    }
    // This fails on its own, even for rows whose other differences are only reported.
    EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left.front());

    // Write permission is given back before the returns below, so rows with differences do not
    // leave protected files behind.
    if (c.setup == Setup::ReadOnlyDir)
        stdfs::permissions(d / "ro", stdfs::perms::owner_write, stdfs::perm_options::add);
    if (c.setup == Setup::ReadOnlyFile) stdfs::permissions(ini, stdfs::perms::owner_write, stdfs::perm_options::add);

    if (mismatches.empty()) return;
    std::string all;
    for (const auto& m : mismatches) all += "\n  " + m;
    if (has(c, kWinUnverified)) {
        // What Windows does here is not known: report, do not fail.
        std::cout << "[ NOTE     ] " << c.name << " differs from our rule (Windows behaviour unverified):" << all
                  << "\n";
        return;
    }
    // One failure carries all differences of the row, each on its own line.
    ADD_FAILURE() << c.name << (c.note.empty() ? "" : " (" + c.note + ")") << all;
}

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WindowsProfile, ::testing::ValuesIn(profileCases()),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

}  // namespace
