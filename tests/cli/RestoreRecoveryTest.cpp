// `dbtool backup` starts by putting right what an interrupted restore left,
// and says so on stderr; the backup then runs as always.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/CliFixture.h"

using namespace dbtool;
using namespace dbtool::testing;
namespace stdfs = std::filesystem;

namespace {

using RestoreRecovery = CliFixture;

TEST_F(RestoreRecovery, ABackupFirstPutsAStoppedSwapRightAndSaysSoOnStderr) {
    createDatabase(database(), 5);
    // An older version's swap, stopped before its last rename: the database
    // from before the restore still under its aside name.
    stdfs::copy_file(database(), database() + ".before-restore.new");
    const std::string kept = fileHash(database() + ".before-restore.new");
    const Ran r = dbtool({"backup"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("Найдено прерванное восстановление: прежняя база данных из файла " + database() +
                              ".before-restore.new перенесена в файл " + database() + ".before-restore",
                          0),
              0u)
        << r.err;
    EXPECT_FALSE(stdfs::exists(database() + ".before-restore.new"));
    EXPECT_EQ(fileHash(database() + ".before-restore"), kept);
    // A second run finds nothing more to say.
    const Ran again = dbtool({"backup"});
    ASSERT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_EQ(again.err, "");
}

}  // namespace
