/*
 * Gives a test a directory of its own, named after the process, the suite and the test, and points
 * both settings paths of the environment at one file in it. A test writes that file before it
 * makes the window and reads it back afterwards. SetUp puts the recording backend into the global
 * application object and TearDown takes it out, so a derived fixture that overrides either has to
 * call the base version.
 */
#pragma once
// The real main window on the headless backend, with a settings file of its own
// in a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "app/MainForm.h"
#include "platform/ui/Application.h"
#include "platform/ui/headless/HeadlessBackend.h"

namespace dbtool::testing {

class FormFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        // Names of parameterized tests contain slashes, which would turn the one directory into
        // nested ones.
        for (char& c : name)
            if (c == '/') c = '_';
        dir = std::filesystem::temp_directory_path() / ("dbtool-services-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ini = (dir / "dbtool.ini").string();
        ui::Application.setBackend(&ui);
        ui::Application.setTitle(kApplicationTitle);
        env.iniFileName = ini;
        env.appIniPath = ini;
    }

    void TearDown() override {
        // The backend is a member and dies with the fixture, so the global object has to let go of
        // it here.
        ui::Application.setBackend(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void writeIni(const std::string& text) const { std::ofstream(ini, std::ios::binary) << text; }
    std::string readIni() const {
        std::ifstream in(ini, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The position of the first event that starts with `prefix`, or -1.
    long eventIndex(const std::string& prefix) const {
        for (std::size_t i = 0; i < ui.events.size(); ++i)
            if (ui.events[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
        return -1;
    }

    std::filesystem::path dir;
    std::string ini;
    ui::HeadlessBackend ui;
    FormEnvironment env;
};

}  // namespace dbtool::testing
