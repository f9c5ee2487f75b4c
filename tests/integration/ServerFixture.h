#pragma once
// The private Firebird server that the CTest fixture started (FIREBIRD names
// its instance directory), its reference tools, and generated databases.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace dbtool::testing {

inline std::string instanceDir() {
    const char* d = std::getenv("FIREBIRD");
    return d ? d : "";
}

inline std::string sysdbaPassword() {
    std::ifstream in(instanceDir() + "/sysdba.password");
    std::string pw;
    std::getline(in, pw);
    return pw;
}

struct ToolResult {
    int status = -1;
    std::string out;
};

// Runs a reference tool (isql-fb, gbak, fbsvcmgr) with the credentials in its
// environment, never on its command line; stdin from `input`.
inline ToolResult runTool(const std::vector<std::string>& args, const std::string& input = "",
                          const std::string& password = sysdbaPassword()) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind("ISC_USER=", 0) == 0 || s.rfind("ISC_PASSWORD=", 0) == 0) continue;
        envStrings.push_back(s);
    }
    envStrings.push_back("ISC_USER=SYSDBA");
    envStrings.push_back("ISC_PASSWORD=" + password);
    std::vector<char*> envp, argv;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);

    static std::atomic<int> counter{0};
    const std::string inFile = "/tmp/dbtool-tool-in-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    {
        std::ofstream f(inFile, std::ios::binary);
        f << input;
    }
    int outPipe[2];
    if (pipe(outPipe) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, inFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 2);
    posix_spawn_file_actions_addclose(&fa, outPipe[0]);
    pid_t pid = 0;
    ToolResult r;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        close(outPipe[0]);
        close(outPipe[1]);
        return r;
    }
    posix_spawn_file_actions_destroy(&fa);
    close(outPipe[1]);
    char buf[65536];
    for (ssize_t n; (n = read(outPipe[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
    close(outPipe[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::remove(inFile.c_str());
    return r;
}

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
}

// isql-fb on a database of the private server, as SYSDBA.
inline ToolResult isql(const std::string& database, const std::string& script) {
    return runTool({"isql-fb", "-q", "-ch", "UTF8", "localhost:" + database}, script);
}

// A small database with three tables, Cyrillic text included.
inline void createDatabase(const std::string& path, int rows = 300) {
    std::ostringstream s;
    s << "create database 'localhost:" << path << "' page_size 4096 default character set UTF8;\n"
      << "create table goods (id integer not null primary key, name varchar(60), price numeric(12,2));\n"
      << "create table cashiers (id integer not null primary key, name varchar(40));\n"
      << "create table receipts (id integer not null primary key, goods_id integer, qty integer);\n"
      << "create index receipts_goods on receipts (goods_id);\n"
      << "commit;\n"
      << "set term ^;\n"
      << "execute block as declare i integer = 0; begin\n"
      << "  while (i < " << rows << ") do begin\n"
      << "    insert into goods values (:i, 'Товар №' || :i || ' молоко', :i * 1.5);\n"
      << "    insert into receipts values (:i, mod(:i, 17), :i + 1);\n"
      << "    i = i + 1;\n"
      << "  end\n"
      << "  insert into cashiers values (1, 'Иванова Мария');\n"
      << "  insert into cashiers values (2, 'Петров Пётр');\n"
      << "end^\n"
      << "set term ;^\n"
      << "commit;\n";
    ToolResult r = runTool({"isql-fb", "-q", "-ch", "UTF8"}, s.str());
    ASSERT_EQ(r.status, 0) << r.out;
}

// "goods=N cashiers=N receipts=N first cashier"
inline std::string contents(const std::string& path) {
    ToolResult r = isql(path,
                        "set list on;\n"
                        "select (select count(*) from goods) g, (select count(*) from cashiers) c,"
                        " (select count(*) from receipts) r, (select name from cashiers where id = 1) n"
                        " from rdb$database;\n");
    return r.status == 0 ? r.out : "isql failed: " + r.out;
}

}  // namespace dbtool::testing
