// The integration tests run against the private server whose instance
// directory FIREBIRD names; its lock and temp directories follow from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const char* dir = std::getenv("FIREBIRD")) {
        setenv("FIREBIRD_LOCK", (std::string(dir) + "/lock").c_str(), 1);
        setenv("FIREBIRD_TMP", (std::string(dir) + "/tmp").c_str(), 1);
    }
    // Reference tools must not pick up credentials from the caller's shell.
    unsetenv("ISC_USER");
    unsetenv("ISC_PASSWORD");
    return RUN_ALL_TESTS();
}
