#pragma once
// The private Firebird server that the CTest fixture started (FIREBIRD names
// its instance directory), its reference tools, and generated databases.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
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

// The environment of a reference tool: ours, with the credentials in
// ISC_USER and ISC_PASSWORD (never on a command line).
inline std::vector<std::string> toolEnvironment(const std::string& password) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind("ISC_USER=", 0) == 0 || s.rfind("ISC_PASSWORD=", 0) == 0) continue;
        envStrings.push_back(s);
    }
    envStrings.push_back("ISC_USER=SYSDBA");
    envStrings.push_back("ISC_PASSWORD=" + password);
    return envStrings;
}

inline ToolResult runToolOnce(const std::vector<std::string>& args, const std::string& input,
                              const std::string& password) {
    std::vector<std::string> envStrings = toolEnvironment(password);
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

// Refusals of a moment that say nothing about a case: the server still closes
// a file after the last detach from it ("already opened with engine instance",
// or "object DATABASE is in use" to a replace), or, under load, drops gbak's
// service connection at the end of its run. gbak's runs here write afresh or
// replace, so making one again is safe.
inline bool momentaryRefusal(const std::vector<std::string>& args, const std::string& out) {
    for (const char* words : {"Database already opened with engine instance, incompatible with current",
                              "object DATABASE is in use"})
        if (out.find(words) != std::string::npos) return true;
    return args.front() == "gbak" && out.find("Error reading data from the connection") != std::string::npos;
}

// Runs a reference tool (isql-fb, gbak, fbsvcmgr) with the credentials in its
// environment, never on its command line; stdin from `input`. A momentary
// refusal is met by running it again.
inline ToolResult runTool(const std::vector<std::string>& args, const std::string& input = "",
                          const std::string& password = sysdbaPassword()) {
    for (int attempt = 1;; ++attempt) {
        ToolResult r = runToolOnce(args, input, password);
        if (r.status == 0 || attempt == 25 || !momentaryRefusal(args, r.out)) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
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
inline void createDatabase(const std::string& path, int rows = 300, int pageSize = 4096) {
    std::ostringstream s;
    s << "create database 'localhost:" << path << "' page_size " << pageSize << " default character set UTF8;\n"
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

// An isql-fb session that has `database` attached ("localhost:PATH" through
// the private server, a bare PATH for an engine of its own inside isql) from
// construction until destruction.
class OpenSession {
public:
    explicit OpenSession(const std::string& database) {
        std::vector<std::string> envStrings = toolEnvironment(sysdbaPassword());
        std::vector<char*> envp;
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> a = {"isql-fb", "-q", "-ch", "UTF8", database};
        std::vector<char*> argv;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const bool spawned = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (!spawned) {
            pid_ = 0;
            return;
        }
        const std::string probe = "set list on;\nselect 'session' || 'attached' as state from rdb$database;\n";
        if (write(input_, probe.data(), probe.size()) != static_cast<ssize_t>(probe.size())) return;
        // The answer proves the attachment.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (transcript_.find("sessionattached") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{output_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(output_, buf, sizeof buf);
            if (n <= 0) break;
            transcript_.append(buf, static_cast<std::size_t>(n));
        }
        attached_ = transcript_.find("sessionattached") != std::string::npos;
    }
    OpenSession(const OpenSession&) = delete;
    OpenSession& operator=(const OpenSession&) = delete;
    ~OpenSession() {
        if (input_ >= 0) close(input_);  // isql-fb ends at the end of its input
        if (output_ >= 0) {
            char buf[4096];
            while (read(output_, buf, sizeof buf) > 0) {
            }
            close(output_);
        }
        if (pid_ > 0) {
            int st = 0;
            waitpid(pid_, &st, 0);
        }
    }
    bool attached() const { return attached_; }
    const std::string& transcript() const { return transcript_; }

private:
    pid_t pid_ = 0;
    int input_ = -1, output_ = -1;
    bool attached_ = false;
    std::string transcript_;
};

// FNV-1a of a file's bytes, in hex; "missing" when there is no such file.
inline std::string fileHash(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "missing";
    std::uint64_t h = 14695981039346656037ull;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            h ^= static_cast<unsigned char>(buf[i]);
            h *= 1099511628211ull;
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The private server's TCP port, from its firebird.conf.
inline int serverPort() {
    std::ifstream in(instanceDir() + "/firebird.conf");
    const std::string key = "RemoteServicePort = ";
    for (std::string l; std::getline(in, l);)
        if (l.rfind(key, 0) == 0) return std::atoi(l.c_str() + key.size());
    return 0;
}

// The established TCP connections of this process to the private server:
// each live service attachment is one (what `ss -tnp` shows for the process).
inline int connectionsToServer() {
    std::vector<std::string> sockets;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (target.rfind("socket:[", 0) == 0) sockets.push_back(target.substr(8, target.size() - 9));
    }
    char port[8];
    std::snprintf(port, sizeof port, "%04X", serverPort());
    int n = 0;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const bool toServer = remote.size() > 5 && remote.substr(remote.size() - 4) == port;
            if (toServer && state == "01" && std::find(sockets.begin(), sockets.end(), inode) != sockets.end()) ++n;
        }
    }
    return n;
}

}  // namespace dbtool::testing
