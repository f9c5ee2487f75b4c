// The loader against stand-in libraries: load errors, an old client without
// the Services API, a missing entry point, and one load per process.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <unistd.h>

#include "maintenance/ServiceConnection.h"
#include "platform/fbclient/ClientLibrary.h"

using namespace dbtool;

namespace {

std::string stub(const char* name) { return std::string(STUB_DIR) + "/" + name + ".so"; }

// Loading happens in entryPoints(), not when the library object is made, so this call is what
// brings out a load error.
std::string loadMessage(fb::ClientLibrary& lib) {
    try {
        lib.entryPoints();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(loaded)";
}

TEST(Loader, AMissingLibraryIsReportedAndTriedAgainNextTime) {
    // The process id keeps test runs at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("dbtool-loader-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "libfbclient-late.so").string();
    // A leftover copy would let the first load succeed.
    std::filesystem::remove(path);
    auto lib = fb::makeClientLibrary(path);
    EXPECT_EQ(loadMessage(*lib), "Can't load library " + path + " ");

    maintenance::ServiceConnection c("FIBBackup", *lib);
    c.setParams({"user_name=SYSDBA", "password="});
    try {
        // Attach is the connection's first use of the library, so the load error comes out here,
        // with the same text as from the library itself.
        c.Attach();
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't load library " + path + " ");  // no name path
        // A load failure is a plain Error, so code that catches ServerError does not see it.
        EXPECT_EQ(dynamic_cast<const maintenance::ServerError*>(&e), nullptr);
    }

    // The same library object must now load the file, which shows that a failed load is not
    // remembered.
    std::filesystem::copy_file(stub("fbclient_stub_full"), path);
    EXPECT_EQ(loadMessage(*lib), "(loaded)");
    c.Attach();
    EXPECT_TRUE(c.attached());
    c.Detach();
    std::filesystem::remove_all(dir);
}

// A client without isc_service_attach still loads and leaves that pointer null. The error is
// raised only when a connection tries to attach, and it names the procedure and the file.
TEST(Loader, AnOldClientHasNoServiceEntryPoints) {
    auto lib = fb::makeClientLibrary(stub("fbclient_stub_old"));
    const fb::EntryPoints& e = lib->entryPoints();
    EXPECT_NE(e.isc_vax_integer, nullptr);
    EXPECT_EQ(e.isc_service_attach, nullptr);
    maintenance::ServiceConnection c("SrvProp", *lib);
    c.setParams({"user_name=SYSDBA", "password="});
    try {
        c.Attach();
        FAIL();
    } catch (const Error& err) {
        EXPECT_EQ(std::string(err.what()),
                  "Can't find procedure isc_service_attach in " + stub("fbclient_stub_old"));
    }
}

// Unlike a missing isc_service_attach, a missing isc_service_query makes the whole load fail.
TEST(Loader, AMissingEntryPointIsTheSystemError) {
    auto lib = fb::makeClientLibrary(stub("fbclient_stub_incomplete"));
    const std::string m = loadMessage(*lib);
    EXPECT_EQ(m.rfind("System Error.  Code: 127.\r\n", 0), 0u) << m;
    EXPECT_NE(m.find("isc_service_query"), std::string::npos) << m;
    // Nothing stays loaded: the next use fails the same way.
    EXPECT_EQ(loadMessage(*lib), m);
}

TEST(Loader, OneLoadPerProcessAndFileNameSharedByAllUsers) {
    const std::string path = stub("fbclient_stub_full");
    std::vector<std::unique_ptr<fb::ClientLibrary>> libs;
    for (int i = 0; i < 8; ++i) libs.push_back(fb::makeClientLibrary(path));
    // Sized before the threads start, so each thread writes its own element and no lock is needed.
    std::vector<const fb::EntryPoints*> seen(libs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < libs.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &libs[i]->entryPoints(); });
    // The results may be read only after every thread has been joined.
    for (auto& t : threads) t.join();
    // Equal addresses mean that the eight separate objects share one table of entry points, even
    // when first used at the same time.
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(Loader, TheProductionLibraryName) {
#ifdef _WIN32
    EXPECT_EQ(fb::makeClientLibrary()->fileName(), "gds32.dll");
#else
    EXPECT_EQ(fb::makeClientLibrary()->fileName(), "libfbclient.so.2");
#endif
}

}  // namespace
