// The fixture step that makes what the rows copy, once per run: a small
// database and a large one (a backup of about half a second and a restore of
// about a second on the server, long enough to be interrupted, and sixty
// tables for a long statistics run), their backups and their fingerprints.
// It also gives the fixture's SYSDBA a password with "=" signs in it, which
// every row then sends.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "tests/faults/Rig.h"

using namespace dbtool::testing;

namespace {

const char* kStamp = "templates 1";

void makeBig(const std::string& path) {
    std::ostringstream s;
    s << "create database 'localhost:" << path << "' page_size 4096 default character set UTF8;\n"
      << "create table payload (id integer not null, a varchar(120), b varchar(40));\n";
    for (int i = 1; i <= 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "shelf_%02d", i);
        s << "create table " << name << " (id integer not null primary key, name varchar(40));\n";
    }
    s << "commit;\n"
      << "set term ^;\n"
      << "execute block as declare i integer = 0; begin\n"
      << "  while (i < 120000) do begin\n"
      << "    insert into payload values (:i, uuid_to_char(gen_uuid()) || uuid_to_char(gen_uuid())"
      << " || uuid_to_char(gen_uuid()), uuid_to_char(gen_uuid()));\n"
      << "    i = i + 1;\n"
      << "  end\n"
      << "  i = 1;\n"
      << "  while (i <= 60) do begin\n"
      << "    execute statement 'insert into shelf_' || lpad(i, 2, '0') || ' select first 20 id, substring(b from 1"
      << " for 30) from payload';\n"
      << "    i = i + 1;\n"
      << "  end\n"
      << "end^\n"
      << "set term ;^\n"
      << "commit;\n";
    ToolResult r = runTool({"isql-fb", "-q", "-ch", "UTF8"}, s.str());
    ASSERT_EQ(r.status, 0) << r.out;
}

void backUp(const std::string& database, const std::string& backup) {
    ToolResult r = runTool({"gbak", "-b", "-se", "localhost:service_mgr", database, backup});
    ASSERT_EQ(r.status, 0) << r.out;
}

// SYSDBA's password gets two "=" signs; the new one is in sysdba.password
// before the server has it, and the old one stays there if the change fails.
void giveSysdbaAnEqualsPassword(const std::string& database) {
    const std::string old = sysdbaPassword();
    if (old.find('=') != std::string::npos) return;
    std::random_device rd;
    const char* alphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string random;
    for (int i = 0; i < 12; ++i) random += alphabet[rd() % 56];
    const std::string pw = "Fault" + random.substr(0, 6) + "=Matrix" + random.substr(6) + "=x";
    ToolResult r = runTool({"isql-fb", "-q", "localhost:" + database},
                           "alter user SYSDBA password '" + pw + "';\ncommit;\n", old);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string file = instanceDir() + "/sysdba.password";
    writeFile(file + ".new", pw + "\n");
    stdfs::permissions(file + ".new", stdfs::perms::owner_read | stdfs::perms::owner_write);
    stdfs::rename(file + ".new", file);
    ASSERT_EQ(sysdbaPassword(), pw);
}

TEST(Prepare, Templates) {
    ASSERT_FALSE(instanceDir().empty()) << "FIREBIRD is not set: run through ctest";
    const std::string dir = FAULTS_TEMPLATE_DIR;
    stdfs::create_directories(dir);
    const std::string small = templatePath(Template::Small, ".gdb"), big = templatePath(Template::Big, ".gdb");
    if (readFile(dir + "/stamp") != kStamp) {
        for (const char* f : {"small.gdb", "small.gbk", "big.gdb", "big.gbk"}) stdfs::remove(dir + "/" + f);
        createDatabase(small, 300);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        makeBig(big);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
    giveSysdbaAnEqualsPassword(small);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (Template t : {Template::Small, Template::Big}) {
        const std::string gdb = templatePath(t, ".gdb"), gbk = templatePath(t, ".gbk");
        if (!stdfs::exists(gbk)) backUp(gdb, gbk);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const std::string f = fingerprint(gdb, t);
        ASSERT_EQ(f.find("isql failed"), std::string::npos) << f;
        writeFile(templatePath(t, ".fingerprint"), f);
    }
    writeFile(dir + "/stamp", kStamp);
    std::printf("templates in %s: big database %ju bytes, its backup %ju bytes\n", dir.c_str(),
                static_cast<std::uintmax_t>(stdfs::file_size(big)),
                static_cast<std::uintmax_t>(stdfs::file_size(templatePath(Template::Big, ".gbk"))));
}

}  // namespace
