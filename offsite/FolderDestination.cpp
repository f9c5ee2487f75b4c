// Copies into a folder: a local path, a mounted drive, a Windows share.
#include <thread>
#include <vector>

#include "offsite/Destination.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/transfer/Transfer.h"

namespace dbtool::offsite {

namespace {

constexpr std::size_t kPiece = 1 << 20;

std::string native(std::string relative) {
#ifdef _WIN32
    for (char& c : relative)
        if (c == '/') c = '\\';
#endif
    return relative;
}

std::string join(const std::string& root, const std::string& relative) {
    if (root.empty()) return native(relative);
    const char last = root.back();
    const bool ends = last == '/' || last == '\\';
    return root + (ends ? "" : fs::separator) + native(relative);
}

// Reads and hashes one piece while the previous one is written: the hash
// costs no time of its own on a machine with two cores.
bool copyHashed(transfer::InputFile& in, transfer::OutputFile& out, transfer::Sha256& hash, const Progress& progress,
                std::uint64_t& done, std::string& why) {
    std::vector<char> a(kPiece), b(kPiece);
    std::string readWhy;
    long long n = in.read(a.data(), a.size(), readWhy);
    while (n > 0) {
        long long next = 0;
        std::thread reader([&] {
            hash.update(a.data(), static_cast<std::size_t>(n));
            next = in.read(b.data(), b.size(), readWhy);
        });
        const bool wrote = out.write(a.data(), static_cast<std::size_t>(n), why);
        reader.join();
        if (!wrote) return false;
        done += static_cast<std::uint64_t>(n);
        if (progress) progress(done, in.size());
        std::swap(a, b);
        n = next;
    }
    if (n < 0) why = "cannot read the backup: " + readWhy;
    return n == 0;
}

class FolderDestination : public Destination {
public:
    explicit FolderDestination(std::string root) : root_(std::move(root)) {}

    std::string name() const override { return root_; }

    Copied put(const std::string& file, const std::string& relative, const Progress& progress) override {
        Copied c;
        c.where = join(root_, relative);
        // The root is the user's to provide: a missing drive or share must not
        // turn into a folder on the local disk.
        if (!fs::exists(root_)) {
            c.reason = "the folder " + root_ + " does not exist (not created: is the drive or share there?)";
            return c;
        }
        if (!fs::isDirectory(root_)) {
            c.reason = root_ + " is not a folder";
            return c;
        }
        const std::string folder = fs::parentOf(c.where);
        if (!fs::isDirectory(folder)) {
            if (fs::exists(folder)) {
                c.reason = folder + " is not a folder";
                return c;
            }
            if (fs::createDirectory(folder) != 0) {
                c.reason = "cannot create the folder " + folder + ": " + fs::lastErrorText();
                return c;
            }
        }
        if (fs::exists(c.where)) {
            c.reason = c.where + " is already there; it is not replaced";
            return c;
        }
        transfer::InputFile in;
        std::string why;
        if (!in.open(file, why)) {
            c.reason = "cannot open the backup " + file + ": " + why;
            return c;
        }
        const std::string temporary = TemporaryName(c.where);
        fs::removeOnce(temporary);  // the leftover of a copy that was cut short
        transfer::OutputFile out;
        if (!out.create(temporary, why)) {
            c.reason = "cannot create " + temporary + ": " + why;
            return c;
        }
        transfer::Sha256 hash;
        std::uint64_t done = 0;
        if (!copyHashed(in, out, hash, progress, done, why)) {
            c.reason = why.rfind("cannot read", 0) == 0 ? why : "cannot write " + temporary + ": " + why;
            return c;  // `out` removes the temporary file
        }
        if (!out.flush(why)) {
            c.reason = "cannot write " + temporary + ": " + why;
            return c;
        }
        if (!out.close(why)) {
            fs::removeOnce(temporary);
            c.reason = "cannot write " + temporary + ": " + why;
            return c;
        }
        c.sha256 = hash.hex();
        c.size = done;
        // What the destination holds, read back, against what was read here.
        const std::string arrived = transfer::FileSha256(temporary, &why);
        if (arrived != c.sha256) {
            fs::removeOnce(temporary);
            c.reason = arrived.empty() ? "cannot read the copy back: " + why
                                       : "the copy differs from the backup (SHA-256 " + arrived + " against " +
                                             c.sha256 + ")";
            return c;
        }
        if (!fs::renameNoReplace(temporary, c.where, 0, &why)) {
            fs::removeOnce(temporary);
            c.reason = "cannot rename " + temporary + " to " + c.where + ": " + why;
            return c;
        }
        if (!fs::flushDirectory(folder, &why)) {
            c.reason = "cannot flush the folder " + folder + ": " + why;
            return c;
        }
        c.ok = true;
        return c;
    }

    bool list(const std::string& folder, std::vector<std::string>& names, std::string& why) override {
        const std::string path = join(root_, folder);
        if (!fs::isDirectory(path)) {
            why = path + " is not a folder there";
            return false;
        }
        names.clear();
        for (const auto& n : fs::namesIn(path))
            if (fs::isRegularFile(join(path, n))) names.push_back(n);
        return true;
    }

    bool remove(const std::string& relative, std::string& why) override {
        const std::string path = join(root_, relative);
        if (!fs::exists(path)) return true;
        if (!fs::isRegularFile(path)) {
            why = path + " is not a regular file";
            return false;
        }
        return fs::removeFile(path, &why);
    }

private:
    std::string root_;
};

}  // namespace

std::unique_ptr<Destination> MakeFolderDestination(const std::string& root) {
    return std::make_unique<FolderDestination>(root);
}

}  // namespace dbtool::offsite
