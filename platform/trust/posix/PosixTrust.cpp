#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include "platform/trust/Trust.h"

namespace dbtool::trust {

namespace {

std::string octal(mode_t m) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
    return buf;
}

std::string ownerName(uid_t uid) {
    if (const passwd* pw = getpwuid(uid)) return pw->pw_name;
    return std::to_string(uid);
}

std::string cannotExamine(const std::string& p) { return "Cannot examine " + p + ": " + std::strerror(errno); }

// The first entry of the chain from `p` (absolute, normal) up to "/" that someone else can change.
std::string check(std::string p, TrustedPath what, std::optional<uid_t> account) {
    bool first = true;
    for (int level = 0;; ++level) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return cannotExamine(p);
        const bool self = first;
        if (S_ISLNK(st.st_mode)) st.st_uid = 0, st.st_mode = 0755;  // what counts is who can replace it: its folder
        const bool ownerOk = st.st_uid == 0 || (account && st.st_uid == *account);
        if (!ownerOk)
            return p + " belongs to " + ownerName(st.st_uid) + ", who could change what the scheduled backup runs: " +
                   "chown root " + p + (self && what == TrustedPath::Program ? ", or install dbtool in /usr/bin" : "");
        // The server's group writes into the Arhiv and the database folder above it.
        const bool groupMayWrite = st.st_gid == 0 || (what == TrustedPath::Archive && level < 2);
        // A sticky folder lets others add names but not replace ours.
        const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && !self;
        if (!sticky && (((st.st_mode & S_IWGRP) && !groupMayWrite) || (st.st_mode & S_IWOTH)))
            return p + " can be changed by users other than root (mode " + octal(st.st_mode) +
                   "): chmod go-w " + p + (what == TrustedPath::Program ? ", or install dbtool in /usr/bin" : "");
        if (p == "/") return {};
        first = false;
        const auto slash = p.find_last_of('/');
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
}

}  // namespace

std::string othersCanChange(const std::string& path, TrustedPath what, const std::string& account) {
    std::optional<uid_t> uid;
    if (!account.empty())
        if (const passwd* pw = getpwnam(account.c_str())) uid = pw->pw_uid;
    if (path.empty() || path[0] != '/') return "Cannot examine " + path + ": not an absolute path";
    // The path as the scheduler is given it, and where its links lead.
    std::string lexical = std::filesystem::path(path).lexically_normal().string();
    if (lexical.size() > 1 && lexical.back() == '/') lexical.pop_back();
    if (std::string why = check(lexical, what, uid); !why.empty()) return why;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return cannotExamine(path);
    return real.get() == lexical ? std::string() : check(real.get(), what, uid);
}

}  // namespace dbtool::trust
