// Copies into a folder: a local path, a mounted drive, a Windows share.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "offsite/Destination.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/transfer/Transfer.h"

namespace dbtool::offsite {

namespace {

constexpr std::size_t kPiece = 4 << 20;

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

// A step on a thread of its own; its result is read once it has ended.
class Step {
public:
    Step() = default;
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    ~Step() { finish(); }
    template <class F>
    void start(F f) {
        thread_ = std::thread([this, f]() mutable { ok_ = f(); });
    }
    bool finish() {
        if (thread_.joinable()) thread_.join();
        return ok_;
    }

private:
    std::thread thread_;
    bool ok_ = true;
};

// Three things at once, on three cores: the backup copied a piece at a time
// (by the system where it can, else through `a`), the backup hashed through
// a handle of its own, and the copy read back and hashed up to where it has
// been written. The copy takes about as long as the slowest of them.
bool copyChecked(transfer::InputFile& in, transfer::InputFile& hashIn, transfer::OutputFile& out,
                 transfer::InputFile& back, transfer::Sha256& hash, transfer::Sha256& backHash,
                 const Progress& progress, std::uint64_t& done, std::string& why) {
    const std::uint64_t total = in.size();
    std::vector<char> a(kPiece), h(kPiece), c(kPiece);
    std::string hashWhy, backWhy;
    // The hash of the backup runs ahead on its own.
    std::atomic<bool> quit{false};
    Step hashed;
    hashed.start([&] {
        for (long long n; !quit && (n = hashIn.read(h.data(), h.size(), hashWhy)) != 0;) {
            if (n < 0) return false;
            hash.update(h.data(), static_cast<std::size_t>(n));
        }
        return true;
    });
    auto readBack = [&](std::size_t size) {
        while (size > 0) {
            const long long got = back.read(c.data(), std::min(size, c.size()), backWhy);
            if (got <= 0) {
                if (got == 0) backWhy = "the copy is shorter than what was written";
                return false;
            }
            backHash.update(c.data(), static_cast<std::size_t>(got));
            size -= static_cast<std::size_t>(got);
        }
        return true;
    };
    Step checked;
    bool bySystem = true, ok = true;
    while (ok) {
        long long n = bySystem ? out.copyFrom(in, kPiece, why) : -2;
        if (n == -2) {
            bySystem = false;
            n = in.read(a.data(), a.size(), why);
            if (n < 0) why = "cannot read the backup: " + why;
            else if (n > 0 && !out.write(a.data(), static_cast<std::size_t>(n), why)) n = -1;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!checked.finish()) {
            why = "cannot read the copy back: " + backWhy;
            ok = false;
            break;
        }
        checked.start([&readBack, n] { return readBack(static_cast<std::size_t>(n)); });
        done += static_cast<std::uint64_t>(n);
        if (progress && !progress(done, total)) {
            why = kCopyStopped;
            ok = false;
            break;
        }
    }
    if (!checked.finish() && ok) {
        why = "cannot read the copy back: " + backWhy;
        ok = false;
    }
    if (!ok) quit = true;  // a failed copy needs no hash
    if (!hashed.finish() && ok) {
        why = "cannot read the backup: " + hashWhy;
        ok = false;
    }
    return ok;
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
        // The folders below the root, one level at a time, no wider than the backup.
        const std::string folder = fs::parentOf(c.where);
        for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
            const std::string level = join(root_, relative.substr(0, slash));
            if (transfer::IsForeignLink(level)) {
                c.reason = level + " is a symbolic link of another user's: not followed";
                return c;
            }
            if (fs::isDirectory(level)) continue;
            std::string why;
            if (fs::exists(level)) {
                c.reason = level + " is not a folder";
                return c;
            }
            if (!transfer::CreateFolderLike(level, file, why) && !fs::isDirectory(level)) {
                c.reason = "cannot create the folder " + level + ": " + why;
                return c;
            }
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
        if (!out.create(temporary, why, file)) {
            c.reason = "cannot create " + temporary + ": " + why;
            return c;
        }
        // The copy read back as it grows, through a handle of its own.
        transfer::InputFile back;
        if (!back.open(temporary, why, true)) {
            c.reason = "cannot read " + temporary + " back: " + why;
            return c;
        }
        transfer::InputFile hashIn;
        if (!hashIn.open(file, why)) {
            c.reason = "cannot open the backup " + file + ": " + why;
            return c;
        }
        transfer::Sha256 hash, backHash;
        std::uint64_t done = 0;
        if (!copyChecked(in, hashIn, out, back, hash, backHash, progress, done, why)) {
            c.reason = why.rfind("cannot read", 0) == 0 || why == kCopyStopped ? why
                                                                                 : "cannot write " + temporary + ": " + why;
            return c;  // `out` removes the temporary file
        }
        back.close();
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
        // What the destination gave back against what was read here.
        if (const std::string arrived = backHash.hex(); arrived != c.sha256 || fs::size(temporary) != done) {
            fs::removeOnce(temporary);
            c.reason = "the copy differs from the backup (SHA-256 " + arrived + " against " + c.sha256 + ")";
            return c;
        }
        // An older copy of the same name stays; this one takes the next free name.
        bool renamed = false;
        why.clear();
        for (int n = 1; n <= kMaxNameVariants; ++n) {
            c.target = NameVariant(relative, n);
            c.where = join(root_, c.target);
            if (fs::exists(c.where)) continue;
            renamed = fs::renameNoReplace(temporary, c.where, 0, &why);
            if (renamed || !fs::exists(c.where)) break;  // done, or a failure that is no taken name
        }
        if (!renamed) {
            fs::removeOnce(temporary);
            c.reason = why.empty() ? c.where + " is already there; it is not replaced"
                                   : "cannot rename " + temporary + " to " + c.where + ": " + why;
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
