// Copies to a WebDAV store: PUT to a temporary name, MOVE to the final one
// (never over an existing file), MKCOL below the root, PROPFIND to list,
// DELETE to rotate.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <cstdlib>

#include "offsite/Destination.h"
#include "platform/http/Http.h"
#include "platform/transfer/Transfer.h"

namespace dbtool::offsite {

namespace {

// Asks for just the two properties parseMultistatus reads; the href comes with each response
// without being asked for.
constexpr const char* kListBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getcontentlength/></D:prop></D:propfind>";

struct Entry {
    std::string href;
    bool collection = false;
    // Stays 0 when the server sends no length, which put then takes for an incomplete upload
    // unless it sent 0 bytes.
    std::uint64_t length = 0;
};

// The <response> elements of a multistatus answer, whatever prefix the
// server gives the DAV: namespace: a walk over the tags.
std::vector<Entry> parseMultistatus(const std::string& xml) {
    std::vector<Entry> out;
    Entry e;
    bool inResponse = false;
    // Each turn handles one tag and the text right after it; a '<' with no '>' after it ends the
    // walk, keeping the entries completed so far.
    for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
        const std::size_t close = xml.find('>', at);
        if (close == std::string::npos) break;
        std::string tag = xml.substr(at + 1, close - at - 1);
        const bool ending = !tag.empty() && tag[0] == '/';
        if (ending) tag.erase(0, 1);
        // Drops attributes and the slash of a self-closing tag, and the next step drops the
        // prefix: "D:collection/" becomes "D:collection", then "collection".
        tag = tag.substr(0, tag.find_first_of(" \t\r\n/"));
        if (const std::size_t colon = tag.find(':'); colon != std::string::npos) tag.erase(0, colon + 1);
        for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // With no further '<' the count comes out larger than what is left, and substr then takes
        // the rest of the text.
        const std::string text = xml.substr(close + 1, xml.find('<', close) - close - 1);
        // An entry is stored at its closing tag, once its fields have been gathered, and the reset
        // keeps one entry's values from leaking into the next.
        if (tag == "response") {
            if (ending && inResponse) out.push_back(e);
            inResponse = !ending;
            e = Entry();
        } else if (!ending && inResponse) {
            if (tag == "href") e.href = http::UnescapePath(text);
            else if (tag == "collection") e.collection = true;
            else if (tag == "getcontentlength") e.length = std::strtoull(text.c_str(), nullptr, 10);
        }
        at = close;
    }
    return out;
}

// Trailing slashes go first, or a folder's href would give an empty name: "/dav/a.bak" and
// "/dav/a.bak/" both give "a.bak".
std::string lastSegment(std::string href) {
    while (!href.empty() && href.back() == '/') href.pop_back();
    const std::size_t slash = href.rfind('/');
    return slash == std::string::npos ? href : href.substr(slash + 1);
}

// Gives the transport's error when no answer came, else the status, such as "the server answered
// 404 Not Found".
std::string said(const http::Response& r) {
    if (!r.reached) return r.error;
    std::string s = "the server answered " + std::to_string(r.status);
    if (!r.statusText.empty()) s += " " + r.statusText;
    return s;
}

// Reads and hashes the backup ahead of the sender, on a thread of its own:
// the hash costs the upload no time of its own (TLS keeps the sender busy).
class Prefetch {
public:
    // The thread uses both references until the destructor joins it, so the file and the hash must
    // outlive this object, and the hash may be read only after it is gone.
    Prefetch(transfer::InputFile& in, transfer::Sha256& hash) : in_(in), hash_(hash), thread_([this] { run(); }) {}
    ~Prefetch() {
        {
            // Set under the lock so that run cannot miss it between testing its condition and
            // going to sleep. After a broken-off upload the queue may be full, and this flag is
            // then what lets the reader leave.
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Prefetch(const Prefetch&) = delete;
    Prefetch& operator=(const Prefetch&) = delete;

    // Up to n bytes, 0 at the end, -1 when the file could not be read (`why`).
    long long take(char* out, std::size_t n, std::string& why) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Pieces still queued are handed out before the end or an error is reported, because
        // ended_ counts only once ready_ is empty.
        changed_.wait(lock, [this] { return !ready_.empty() || ended_; });
        if (ready_.empty()) {
            why = error_;
            return error_.empty() ? 0 : -1;
        }
        std::vector<char>& front = ready_.front();
        // A call never crosses into the next piece, so it may return less than n. With n = 16384,
        // a full piece of 1048576 bytes lasts 64 calls.
        const std::size_t count = std::min(n, front.size() - taken_);
        std::memcpy(out, front.data() + taken_, count);
        taken_ += count;
        // Only a used-up piece frees a place in the queue, so only then is the reader woken.
        if (taken_ == front.size()) {
            ready_.pop_front();
            taken_ = 0;
            changed_.notify_all();
        }
        return static_cast<long long>(count);
    }

private:
    void run() {
        for (;;) {
            // A fresh 1 MiB buffer each turn, as the previous one was moved into the queue.
            std::vector<char> piece(1 << 20);
            std::string why;
            const long long got = in_.read(piece.data(), piece.size(), why);
            // Hashing comes before queueing and outside the lock: bytes handed out by take are
            // already in the hash, and the sender is not held up meanwhile.
            if (got > 0) hash_.update(piece.data(), static_cast<std::size_t>(got));
            std::unique_lock<std::mutex> lock(mutex_);
            // With three pieces queued and one in hand, the reader holds at most 4 MiB, however
            // slow the upload is.
            changed_.wait(lock, [this] { return quit_ || ready_.size() < 3; });
            if (quit_) return;
            if (got <= 0) {
                ended_ = true;
                // take tells the two endings apart by this text: empty means the end of the file,
                // anything else a failed read.
                error_ = got < 0 ? why : "";
                changed_.notify_all();
                return;
            }
            // A short read leaves unused bytes at the back, and take goes by the vector's size.
            piece.resize(static_cast<std::size_t>(got));
            ready_.push_back(std::move(piece));
            changed_.notify_all();
        }
    }

    transfer::InputFile& in_;
    transfer::Sha256& hash_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> ready_;
    // Bytes of the front piece already handed out; back to 0 whenever that piece is dropped.
    std::size_t taken_ = 0;
    bool ended_ = false, quit_ = false;
    std::string error_;
    std::thread thread_;  // last: it starts once the rest is made
};

// Keeps no connection or state between calls: each operation builds its requests from the root and
// the access data. The HTTP calls go through request, so user, password and CA file are set in one
// place.
class WebDavDestination : public Destination {
public:
    // Members are initialised in the order of their declaration, so name_ must stay declared
    // before root_, which is encoded from it.
    WebDavDestination(std::string root, WebDavAccess access)
        : name_(std::move(root)), root_(http::EncodeUrl(name_)), access_(std::move(access)) {
        if (root_.back() != '/') root_ += '/';
    }

    std::string name() const override { return name_; }

    // Works in steps that each return early with a reason: check the root, make the folders,
    // upload under a temporary name, compare the size, rename. From the upload on, a failure also
    // tries to delete the temporary file, and ok is set only after the rename.
    Copied put(const std::string& file, const std::string& relative, const Progress& progress) override {
        Copied c;
        c.where = url(relative);
        std::string why;
        // The root is the user's to provide, as a folder's is.
        const http::Response root = propfind(root_, "0");
        if (!root.reached || root.status == 404 || root.status >= 400) {
            if (root.status == 404) c.reason = "the WebDAV folder " + root_ + " does not exist (not created)";
            else if (root.status == 401) c.reason = "the server at " + root_ + " refused the user and password: " + said(root);
            else c.reason = "cannot reach " + root_ + ": " + said(root);
            return c;
        }
        // Folders below the root, one level at a time.
        for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
            // MKCOL makes one level and needs its parent, hence the order: "2024/05/a.bak" makes
            // "2024/", then "2024/05/". The part after the last slash is the file and is left out.
            const std::string folder = url(relative.substr(0, slash + 1));
            const http::Response made = call("MKCOL", folder);
            // 405: it is there already. Another run making it at the same moment
            // may get a refusal (Apache: 403); it is there all the same.
            if (!made.reached || (made.status != 201 && made.status != 405 && propfind(folder, "0").status != 207)) {
                c.reason = "cannot create the folder " + folder + ": " + said(made);
                return c;
            }
        }
        transfer::InputFile in;
        if (!in.open(file, why)) {
            c.reason = "cannot open the backup " + file + ": " + why;
            return c;
        }
        const std::string temporary = TemporaryName(c.where);
        transfer::Sha256 hash;
        std::uint64_t done = 0;
        // readWhy and stopped are set from inside the read callback, so that a failed PUT can be
        // put down to the file, the user or the server.
        std::string readWhy;
        bool stopped = false;
        http::Request put = request("PUT", temporary);
        put.bodySize = in.size();
        http::Response sent;
        {
            Prefetch ahead(in, hash);
            // The callback holds a reference to ahead, so this request must not be performed again
            // once the block has closed.
            put.read = [&](char* buffer, std::size_t n) -> long long {
                const long long got = ahead.take(buffer, n, readWhy);
                if (got < 0) return -1;
                done += static_cast<std::uint64_t>(got);
                // Progress gets the bytes handed to the sender so far, not those confirmed by the
                // server; a false answer breaks off the upload.
                if (progress && !progress(done, in.size())) {
                    stopped = true;
                    return -1;
                }
                return got;
            };
            sent = http::Perform(put);
        }  // the hash is whole once the reader has ended
        if (!sent.reached || (sent.status != 201 && sent.status != 204 && sent.status != 200)) {
            // The stop is tested first: it leaves readWhy empty and would otherwise be reported as
            // a failed upload.
            c.reason = stopped            ? kCopyStopped
                       : readWhy.empty() ? "cannot upload " + temporary + ": " + said(sent)
                                         : "cannot read the backup: " + readWhy;
            call("DELETE", temporary);  // may fail too: the name says it is unfinished
            return c;
        }
        c.sha256 = hash.hex();
        c.size = done;
        // What the server holds under the temporary name, against what was sent.
        const http::Response look = propfind(temporary, "0");
        const auto entries = parseMultistatus(look.body);
        // Depth 0 asks about the file alone, so the first entry is the one to compare. The size is
        // what is checked here; the hash is of the bytes read locally.
        if (!look.reached || look.status != 207 || entries.empty() || entries[0].length != done) {
            c.reason = "the server does not hold the whole upload " + temporary +
                       (look.reached && look.status == 207 && !entries.empty()
                            ? " (" + std::to_string(entries[0].length) + " of " + std::to_string(done) + " bytes)"
                            : ": " + said(look));
            call("DELETE", temporary);
            return c;
        }
        // An older copy of the same name stays; this one takes the next free name.
        http::Response moved;
        // 412 is the answer to "Overwrite: F" when the target exists, and only that leads to the
        // next name. Success or any other failure ends the loop, and c.target and c.where keep the
        // last name tried.
        for (int n = 1; n <= kMaxNameVariants; ++n) {
            c.target = NameVariant(relative, n);
            c.where = url(c.target);
            http::Request move = request("MOVE", temporary);
            move.headers = {"Destination: " + c.where, "Overwrite: F"};
            moved = http::Perform(move);
            if (moved.status != 412) break;
        }
        if (!moved.reached || (moved.status != 201 && moved.status != 204)) {
            c.reason = moved.status == 412 ? c.where + " is already there; it is not replaced"
                                           : "cannot rename " + temporary + " to " + c.where + ": " + said(moved);
            call("DELETE", temporary);
            return c;
        }
        c.ok = true;
        return c;
    }

    // An empty folder name lists the root. Depth 1 returns the folder itself along with its direct
    // members, and the collection test drops it together with the subfolders.
    bool list(const std::string& folder, std::vector<std::string>& names, std::string& why) override {
        std::string f = folder;
        if (!f.empty() && f.back() != '/') f += '/';
        const http::Response r = propfind(url(f), "1");
        if (!r.reached || r.status != 207) {
            why = "cannot list " + url(f) + ": " + said(r);
            return false;
        }
        // Cleared only after a good answer, so a failed listing leaves the caller's names as they
        // were.
        names.clear();
        for (const auto& e : parseMultistatus(r.body))
            if (!e.collection) names.push_back(lastSegment(e.href));
        return true;
    }

    bool remove(const std::string& relative, std::string& why) override {
        const http::Response r = call("DELETE", url(relative));
        // 404 counts as done, since the file is gone either way and a repeated removal does no
        // harm.
        if (r.reached && (r.status == 200 || r.status == 204 || r.status == 404)) return true;
        why = said(r);
        return false;
    }

private:
    // Only the relative part is escaped, as root_ is already encoded and a second pass could
    // encode its percent signs again.
    std::string url(const std::string& relative) const { return root_ + http::EscapePath(relative); }

    http::Request request(const std::string& method, const std::string& target) const {
        http::Request r;
        r.method = method;
        r.url = target;
        r.user = access_.user;
        r.password = access_.password;
        r.caFile = access_.caFile;
        return r;
    }
    http::Response call(const std::string& method, const std::string& target) const {
        return http::Perform(request(method, target));
    }
    http::Response propfind(const std::string& target, const char* depth) const {
        http::Request r = request("PROPFIND", target);
        r.headers = {std::string("Depth: ") + depth, "Content-Type: application/xml; charset=utf-8"};
        r.body = kListBody;
        return http::Perform(r);
    }

    std::string name_;  // as the settings give it
    std::string root_;  // as it is sent, ending in "/"
    WebDavAccess access_;
};

}  // namespace

// Makes none of the address checks that MakeDestination does before calling it.
std::unique_ptr<Destination> MakeWebDavDestination(const std::string& rootUrl, const WebDavAccess& access) {
    return std::make_unique<WebDavDestination>(rootUrl, access);
}

std::unique_ptr<Destination> MakeDestination(const std::string& to, const WebDavAccess& access, std::string& why) {
    const bool web = to.rfind("https://", 0) == 0 || to.rfind("http://", 0) == 0;
    if (!web) {
        if (to.empty()) {
            why = "an empty destination";
            return nullptr;
        }
        return MakeFolderDestination(to);
    }
    const std::size_t hostStart = to.find("//") + 2;
    const std::size_t hostEnd = to.find('/', hostStart);
    const std::string authority = to.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    if (authority.find('@') != std::string::npos) {
        // Only the scheme is quoted, so that the password does not end up in the message.
        why = "a user or password in the address " + to.substr(0, hostStart) +
              "...: give them as [copy] user= and password=";
        return nullptr;
    }
    if (authority.empty()) {
        why = "no server in " + to;
        return nullptr;
    }
    return MakeWebDavDestination(to, access);
}

}  // namespace dbtool::offsite
