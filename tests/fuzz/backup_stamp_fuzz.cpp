// The backup's file name from the regional date and time texts, which the
// user sets freely (on Windows the short date format is any text): whatever
// they hold, the name stays one file inside the archive directory.
//
// Input: the time (1 byte: 0 for midnight, else a time of day), the short
// date's length (1 byte), the short date, then the long time.
#include <filesystem>

#include "maintenance/Services.h"
#include "tests/fuzz/FuzzBytes.h"

using namespace dbtool;
using dbtool::fuzz::Bytes;

namespace {

struct TextClock : RegionalClock {
    std::string date, time;
    LocalTime now() override { return {}; }
    std::string shortDate(const LocalTime&) override { return date; }
    std::string longTime(const LocalTime&) override { return time; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    LocalTime t{2014, 12, 21, 0, 0, 0, 0};
    if (const std::uint8_t at = in.u8()) t.hour = at % 24, t.minute = at % 60, t.second = 1 + at % 59;
    TextClock clock;
    clock.date = in.take(in.u8());
    clock.time = in.rest();

    const std::string stamp = maintenance::BackupStamp(clock, t);
    FUZZ_CHECK(stamp.find_first_of("/\\:") == std::string::npos);
    // The date alone at midnight, else date, blank, time.
    FUZZ_CHECK(stamp.size() == clock.date.size() + (t.second ? 1 + clock.time.size() : 0));

    const std::filesystem::path archive = "/base/Arhiv";
    const std::filesystem::path file = archive.string() + "/" + stamp + ".gbk";
    FUZZ_CHECK(file.parent_path() == archive);
    FUZZ_CHECK(file.filename() == stamp + ".gbk");
    return 0;
}
