// Copy throughput: ours (SHA-256 on the way, read back and checked, flushed,
// renamed) against cp of the same file to a local folder, and a WebDAV upload
// (PUT, PROPFIND, MOVE) against curl -T to the same server.
//   bench_offsite WORKDIR [MB] [runs] [WEBDAV_SERVER_SCRIPT]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "offsite/Destination.h"

namespace sfs = std::filesystem;
using namespace dbtool;

namespace {

// A file that is missing or empty gives an empty string, with no error raised here.
std::string line(const sfs::path& p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
}

// Waits for the shell command to end. A non-zero status ends the whole program through exit, so
// main's later steps, such as stopping the server and removing the work folder, do not run.
void sh(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
}

// Both vectors must hold their rounds in the same order, because the ratio pairs ours[i] with
// theirs[i]. Throughput comes from the median time: 1024 MB at a median of 2 s prints 512 MB/s.
void report(const char* what, const char* theirsName, const std::vector<double>& ours,
            const std::vector<double>& theirs, double mb) {
    std::printf("%-34s ours %6.3f s (%5.0f MB/s)  %-16s %6.3f s (%5.0f MB/s)  ratio %.2f\n", what,
                bench::median(ours), mb / bench::median(ours), theirsName, bench::median(theirs),
                mb / bench::median(theirs), bench::pairedRatio(ours, theirs));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WORKDIR [MB] [runs] [webdav-server script]\n", argv[0]);
        return 2;
    }
    const sfs::path work = argv[1];
    const int mb = argc > 2 ? std::atoi(argv[2]) : 1024;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    // Everything already in WORKDIR is deleted here and again at the end, so it must be a folder
    // that holds nothing else.
    sfs::remove_all(work);
    sfs::create_directories(work / "dest");
    const sfs::path source = work / "backup.gbk";
    {
        std::ofstream out(source, std::ios::binary);
        // The fixed seed gives the same bytes on every run of the program, and random content
        // leaves nothing for compression to gain.
        std::mt19937_64 random(42);
        // 131072 words of 8 bytes are 1048576 bytes, exactly the 1 << 20 written per pass, so the
        // two sizes must change together.
        std::vector<std::uint64_t> piece(1 << 17);
        for (int i = 0; i < mb; ++i) {
            for (auto& w : piece) w = random();
            out.write(reinterpret_cast<const char*>(piece.data()), 1 << 20);
        }
    }
    sh("cat '" + source.string() + "' > /dev/null");  // both start from a warm page cache
    std::printf("file %d MB, %d runs, medians; ratio = median of paired ours/theirs\n", mb, runs);

    auto folder = offsite::MakeFolderDestination((work / "dest").string());
    std::vector<double> ours, cp, cpSync;
    // Each round times all three copies one after another, which is what makes the paired ratio
    // meaningful. The removals stay outside the timed parts and let every copy create its file
    // anew.
    for (int i = 0; i < runs; ++i) {
        ours.push_back(bench::seconds([&] {
            if (!folder->put(source.string(), "host/ours.gbk", {}).ok) std::exit(1);
        }));
        sfs::remove(work / "dest" / "host" / "ours.gbk");
        cp.push_back(bench::seconds([&] { sh("cp '" + source.string() + "' '" + (work / "dest/cp.gbk").string() + "'"); }));
        sfs::remove(work / "dest" / "cp.gbk");
        cpSync.push_back(bench::seconds([&] {
            const std::string to = (work / "dest/cp.gbk").string();
            sh("cp '" + source.string() + "' '" + to + "' && sync '" + to + "'");
        }));
        sfs::remove(work / "dest" / "cp.gbk");
    }
    report("folder copy (hash, read-back, fsync)", "cp", ours, cp, mb);
    report("folder copy (hash, read-back, fsync)", "cp + sync FILE", ours, cpSync, mb);

    if (argc > 4) {
        const sfs::path server = work / "webdav";
        // The script must have written url, password and ca.pem by the time it returns, since they
        // are read straight away.
        sh(std::string(argv[4]) + " start '" + server.string() + "' >/dev/null");
        const std::string url = line(server / "url");
        const offsite::WebDavAccess access{"shop", line(server / "password"), (server / "ca.pem").string()};
        auto dav = offsite::MakeWebDavDestination(url, access);
        std::vector<double> up, curl;
        for (int i = 0; i < runs; ++i) {
            up.push_back(bench::seconds([&] {
                const auto c = dav->put(source.string(), "host/ours.gbk", {});
                if (!c.ok) {
                    std::fprintf(stderr, "%s\n", c.reason.c_str());
                    std::exit(1);
                }
            }));
            std::string why;
            dav->remove("host/ours.gbk", why);
            curl.push_back(bench::seconds([&] {
                // The name is appended directly, so url has to end with a slash. With -f an HTTP
                // error gives a non-zero status, and sh ends the run instead of timing a failed
                // upload.
                sh("curl -sf -o /dev/null --cacert '" + access.caFile + "' -u 'shop:" + access.password + "' -T '" +
                   source.string() + "' '" + url + "curl.gbk'");
            }));
            dav->remove("curl.gbk", why);
        }
        // Stopped before the final cleanup, because the server's folder lies inside WORKDIR.
        sh(std::string(argv[4]) + " stop '" + server.string() + "'");
        report("WebDAV upload (PUT, check, MOVE)", "curl -T", up, curl, mb);
    }
    sfs::remove_all(work);
    return 0;
}
