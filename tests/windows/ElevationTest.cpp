// Elevation only where it is needed: dbtool.exe's manifest asks for nothing
// (asInvoker), the window's start asks for elevation through ShellExecuteExW
// "runas" with its marker, and never twice. Wine has no UAC: the token check
// and the relaunch request are tested at their boundary, the request also by
// a real "runas" of a probe that records what it was given.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <iostream>
#include <vector>

#include "WinTest.h"
#include "platform/elevation/Elevation.h"

using namespace dbtool;
using namespace dbtool::elevation;
namespace fs = std::filesystem;

namespace {

// The manifest resource of an exe (RT_MANIFEST 1), as text.
std::string manifestOf(const fs::path& exe) {
    HMODULE m = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!m) return {};
    std::string text;
    if (HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)))
        if (HGLOBAL g = LoadResource(m, r))
            text.assign(static_cast<const char*>(LockResource(g)), SizeofResource(m, r));
    FreeLibrary(m);
    return text;
}

}  // namespace

TEST(Elevation, TheExeStartsAsItsInvoker) {
    const std::string manifest = manifestOf(wintest::toolExe());
    ASSERT_FALSE(manifest.empty()) << "no manifest in the built dbtool.exe";
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("requireAdministrator"), std::string::npos) << manifest;
}

TEST(Elevation, TheWindowAsksUnlessElevatedOrItIsTheElevatedStartItself) {
    struct Case {
        bool relaunched;
        Token token;
        bool asks;
    } cases[] = {
        {false, Token::Elevated, false}, {false, Token::Limited, true},  {false, Token::Standard, true},
        {true, Token::Elevated, false},  {true, Token::Limited, false},  {true, Token::Standard, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windowWantsElevation(c.relaunched, c.token), c.asks) << c.relaunched << " " << static_cast<int>(c.token);
    // This process's own token reads as one of them (Wine: whatever its user's is).
    const Token t = currentToken();
    std::cout << "this process's token: " << static_cast<int>(t) << "\n";
    EXPECT_TRUE(t == Token::Elevated || t == Token::Limited || t == Token::Standard);
}

TEST(Elevation, TheRelaunchAsksTheShellForRunasWithTheMarkerAndTheArguments) {
    std::vector<Request> asked;
    auto record = [&](std::uint32_t code) {
        return [&asked, code](const Request& r) {
            asked.push_back(r);
            return code;
        };
    };
    EXPECT_EQ(relaunchElevated("C:\\Program Files\\dbtool\\dbtool.exe", "", record(0)), 0u);
    EXPECT_EQ(relaunchElevated("C:\\Program Files\\dbtool\\dbtool.exe", "\"a b\" c", record(1223)), 1223u);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].verb, "runas");
    EXPECT_EQ(asked[0].file, "C:\\Program Files\\dbtool\\dbtool.exe");
    EXPECT_EQ(asked[0].parameters, "--elevated");
    EXPECT_EQ(asked[1].parameters, "--elevated \"a b\" c");
}

TEST(Elevation, TheShellStartsWhatRunasNames) {
    // The probe records its command line beside itself.
    wintest::ScratchDir scratch("runas");
    const fs::path probe = scratch.path() / "dbtool probe.exe";
    fs::copy_file(wintest::launchProbeExe(), probe);
    ASSERT_EQ(relaunchElevated(wintest::str(probe), "\"x y\""), 0u);
    const fs::path record = scratch.path() / "launched.txt";
    for (int i = 0; i < 200 && !fs::exists(record); ++i) Sleep(50);
    const std::string line = wintest::readFile(record);
    EXPECT_NE(line.find(" --elevated \"x y\"|"), std::string::npos) << line;
}
