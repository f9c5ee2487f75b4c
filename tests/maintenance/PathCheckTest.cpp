// Paths that are no regular file or no folder, refused before any server
// work: the server reads a FIFO or a device for ever, and a file where the
// database folder should be gave "main.gdb.restoring is in use".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <spawn.h>

#include "maintenance/PathCheck.h"
#include "tests/maintenance/HandlersFixture.h"

using namespace dbtool;
using namespace dbtool::maintenance;
using namespace dbtool::testing;
namespace stdfs = std::filesystem;

namespace {

// Each kind of path in a folder of the test's own.
class BadPaths : public Handlers {
protected:
    // The base SetUp has to run first, because the folder is made under its dir. The two links
    // check that a path is judged by what it leads to and not by being a link.
    void SetUp() override {
        Handlers::SetUp();
        paths = dir / "paths";
        stdfs::create_directories(paths);
        write((paths / "good.gbk").string(), "backup");
        stdfs::create_symlink(paths / "good.gbk", paths / "link.gbk");
        stdfs::create_directories(paths / "folder.gbk");
        ASSERT_EQ(mkfifo((paths / "fifo.gbk").c_str(), 0600), 0);
        stdfs::create_symlink(paths / "fifo.gbk", paths / "link-to-fifo.gbk");
        sock = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string s = (paths / "socket.gbk").string();
        // The strict comparison leaves room for the closing zero byte. A longer temporary path
        // stops the setup here, before memcpy could write past sun_path.
        ASSERT_LT(s.size(), sizeof a.sun_path);
        std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
        // It is bind that creates the socket file; socket() alone leaves nothing in the folder.
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    void TearDown() override {
        // The descriptor is still -1 when the setup stopped before the socket was made.
        if (sock >= 0) close(sock);
        Handlers::TearDown();
    }
    std::string p(const char* name) const { return (paths / name).string(); }
    stdfs::path paths;
    int sock = -1;
};

TEST_F(BadPaths, EachKindOfBackupPath) {
    struct Case {
        const char* name;  // in the folder; "/dev/zero" and the like as they are
        BadPath expected;
        const char* window;  // the notice's head
        const char* commandLine;
    } cases[] = {
        {"good.gbk", BadPath::None, "", ""},
        {"link.gbk", BadPath::None, "", ""},
        {"missing.gbk", BadPath::Missing, "Не найден файл бекапа: ", "no such backup file: "},
        {"folder.gbk", BadPath::Folder, "Файл бекапа указывает на папку, а не на файл: ",
         "the backup file is a folder, not a file: "},
        {"fifo.gbk", BadPath::Fifo, "Файл бекапа — канал (FIFO), а не обычный файл: ",
         "the backup file is a FIFO, not a regular file: "},
        {"link-to-fifo.gbk", BadPath::Fifo, "Файл бекапа — канал (FIFO), а не обычный файл: ",
         "the backup file is a FIFO, not a regular file: "},
        {"/dev/zero", BadPath::Device, "Файл бекапа — устройство, а не обычный файл: ",
         "the backup file is a device, not a regular file: "},
        {"socket.gbk", BadPath::Socket, "Файл бекапа — сокет, а не обычный файл: ",
         "the backup file is a socket, not a regular file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A name with a leading slash is used as it stands, and the others are looked up in the
        // test's folder.
        const std::string path = c.name[0] == '/' ? c.name : p(c.name);
        const BadPath bad = CheckBackupFile(path);
        EXPECT_EQ(bad, c.expected);
        // The notice is the head followed by the path as the caller gave it. For link-to-fifo.gbk
        // it therefore names the link, although the verdict comes from the FIFO behind it.
        // BadPath::None gives an empty text in both forms.
        EXPECT_EQ(WindowText(bad, path), c.expected == BadPath::None ? "" : c.window + path);
        EXPECT_EQ(CommandLineText(bad, path), c.expected == BadPath::None ? "" : c.commandLine + path);
    }
    EXPECT_EQ(CheckDatabaseFolder(dbDir()), BadPath::None);
    // Only an existing path of the wrong kind is refused here; a missing folder passes this check.
    EXPECT_EQ(CheckDatabaseFolder(p("missing")), BadPath::None) << "left to the operation";
    EXPECT_EQ(CheckDatabaseFolder(p("good.gbk")), BadPath::DatabaseFolderIsFile);
    EXPECT_EQ(WindowText(BadPath::DatabaseFolderIsFile, p("good.gbk")),
              "Каталог базы указывает на файл, а не на папку: " + p("good.gbk"));
}

// The window's restore and backup: a notice, and not one call to the server.
TEST_F(BadPaths, TheWindowRefusesBeforeAnyServerWork) {
    // Read again at the end, to show that no refused operation touched the database.
    write(database(), "current");
    struct Case {
        const char* button;
        std::string de, fe;
        std::string notice;
    } cases[] = {
        {"restore", dbDir(), p("fifo.gbk"), "Файл бекапа — канал (FIFO), а не обычный файл: " + p("fifo.gbk")},
        {"restore", dbDir(), "/dev/zero", "Файл бекапа — устройство, а не обычный файл: /dev/zero"},
        {"restore", dbDir(), p("folder.gbk"), "Файл бекапа указывает на папку, а не на файл: " + p("folder.gbk")},
        {"restore", p("good.gbk"), p("good.gbk"), "Каталог базы указывает на файл, а не на папку: " + p("good.gbk")},
        {"backup", p("good.gbk"), "", "Каталог базы указывает на файл, а не на папку: " + p("good.gbk")},
    };
    // The calls and the log are not reset between cases, so the checks after the loop cover all
    // five together. The last two cases point the database folder at a regular file, and the
    // restore among them has a good backup file, so only the folder can cause its notice.
    for (const Case& c : cases) {
        // The inner parentheses build a std::string first; two plain character pointers could not
        // be added.
        SCOPED_TRACE(c.button + (" " + c.de + " " + c.fe));
        ui.events.clear();
        form->DE->setText(c.de);
        form->FE->setText(c.fe);
        (std::string(c.button) == "restore" ? form->restoreBTN : form->BackupBTN)->click();
        // The list is exact: a beep and one information box, with no cursor change, since the
        // refusal comes before the work starts.
        EXPECT_EQ(events(), (Lines{"beep 48", "box Information|" + c.notice}));
    }
    EXPECT_TRUE(fake.calls.empty()) << "the server was asked";
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(read(database()), "current");
}

// `dbtool verify` on a FIFO ends at once with its usage exit code; before, the
// server waited for the FIFO's writer for ever.
TEST_F(BadPaths, VerifyOfAFifoEndsWithAPlainLine) {
    const std::string errFile = (dir / "verify.err").string();
    for (const char* name : {"fifo.gbk", "folder.gbk"}) {
        SCOPED_TRACE(name);
        // posix_spawn wants writable argument pointers, so the strings live in a local array that
        // outlasts the call.
        std::string a[] = {DBTOOL_EXE, "verify", p(name)};
        char* argv[] = {a[0].data(), a[1].data(), a[2].data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child's error output goes to a file. O_TRUNC empties it for each run, so the folder
        // case can't pass on text left by the FIFO case.
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // posix_spawn returns the error number itself, and 0 means the child was started.
        ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The exit code has a meaning only after a normal exit, so this must be checked before
        // WEXITSTATUS is read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3) << "bad arguments: nothing was done";
        const std::string err = read(errFile);
        // The message may stand anywhere in the error output, so other lines around it do no harm.
        EXPECT_NE(err.find(std::string(name) == "fifo.gbk" ? "the backup file is a FIFO, not a regular file: " + p(name)
                                                           : "the backup file is a folder, not a file: " + p(name)),
                  std::string::npos)
            << err;
    }
}

}  // namespace
