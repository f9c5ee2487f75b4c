// What the fuzz targets found in the code under test, each as the smallest
// case that shows it, kept once fixed (docs/reliability.md).
#include <gtest/gtest.h>

#include "maintenance/ServiceConnection.h"
#include "tests/fuzz/FuzzClient.h"

using namespace dbtool;
using namespace dbtool::maintenance;

namespace {

std::string record(std::uint8_t kind, const std::string& data) {
    return std::string(1, static_cast<char>(kind)) + static_cast<char>(data.size() & 0xFF) +
           static_cast<char>(data.size() >> 8) + data;
}
std::string le32(std::int32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

// A library that says its status text is longer than the text it wrote (the
// real one returns the text's length): the message took the claimed bytes,
// the text's zero and stale buffer bytes with it, and the error's text stopped
// at that zero, so the box lost the rest.
TEST(Findings, AStatusTextEndsAtItsZeroByteWhateverLengthTheLibraryClaims) {
    const std::string failure = le32(335544721) + le32(-902) + std::string(1, '\0') + std::string("\0\0", 2) +
                                le32(40) + std::string("\x05\x00", 2) + "first" +  // claims 40 bytes
                                le32(6) + std::string("\x06\x00", 2) + "second";
    const std::string script = record(1, failure);
    fuzz::Bytes in(script);
    fuzz::FuzzClient client(in, false);
    ServiceConnection c("SrvProp", client);
    c.setParams({"user_name=SYSDBA", "password="});
    try {
        c.Attach();
        FAIL() << "the attach was to fail";
    } catch (const ServerError& e) {
        EXPECT_EQ(e.message(), "frmMain.SrvProp:\r\nFirst.\r\nSecond.\r\n");
    }
}

}  // namespace
