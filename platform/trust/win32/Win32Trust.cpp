// Who may change a file or folder, from its owner and DACL.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>

#include "platform/Text.h"
#include "platform/trust/Trust.h"

namespace dbtool::trust {

namespace {

// Built-in groups every ordinary user is in.
const wchar_t* const kOrdinary[] = {L"S-1-5-32-545" /* Users */, L"S-1-5-11" /* Authenticated Users */,
                                    L"S-1-1-0" /* Everyone */, L"S-1-5-4" /* INTERACTIVE */};
// Owners that examine accepts. The access list is not compared with these, only the owner is.
const wchar_t* const kAdministrators[] = {L"S-1-5-32-544", L"S-1-5-18" /* SYSTEM */,
                                          L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"};

// Replacing or planting: in the object itself and the folder that holds it.
constexpr DWORD kNear = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |
                        GENERIC_WRITE | GENERIC_ALL;
// Higher up, only what renames or deletes what is below, or takes the folder.
constexpr DWORD kFar = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// Compares a binary SID with one in text form. Text that does not parse as a SID matches nothing,
// and the converted SID is allocated by the system, so it is released here.
bool sidIs(PSID sid, const wchar_t* text) {
    PSID other = nullptr;
    if (!ConvertStringSidToSidW(text, &other)) return false;
    const bool same = EqualSid(sid, other) != 0;
    LocalFree(other);
    return same;
}

// Gives the account name without its domain. When the lookup fails, for example for a deleted
// account, the SID's text form stands in, so the message still names something.
std::string sidName(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD n = 256, d = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &n, domain, &d, &use)) return text::fromWide(name);
    LPWSTR s = nullptr;
    std::string r = "an unknown account";
    if (ConvertSidToStringSidW(sid, &s)) {
        r = text::fromWide(s);
        LocalFree(s);
    }
    return r;
}

// Returns the first reason found for one object, or "". Level 0 is the path itself, 1 the folder
// that holds it, and higher numbers the folders above.
std::string examine(const std::string& path, int level, const std::wstring& account) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring wide = text::toWide(path);
    DWORD rc = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     &owner, nullptr, &dacl, nullptr, &sd);
    if (rc != ERROR_SUCCESS) return "Cannot examine " + path + ": " + text::systemText(rc);
    std::string why;
    // On Windows a missing DACL grants everyone full access, while one that is present but empty
    // grants nobody any. Only the first case is reported here.
    if (!dacl) why = path + " has no access list, so everyone can change it: install dbtool in C:\\Program Files\\dbtool";
    const DWORD bad = level < 2 ? kNear : kFar;
    for (DWORD i = 0; dacl && i < dacl->AceCount && why.empty(); ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (ace->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (!(allowed->Mask & bad)) continue;
        // The SID is stored inside the entry, starting at this field, so it is not freed on its
        // own.
        PSID sid = &allowed->SidStart;
        for (const wchar_t* o : kOrdinary)
            if (sidIs(sid, o))
                why = path + " can be changed by " + sidName(sid) +
                      ": take that right away (its Security tab), or install dbtool in C:\\Program Files\\dbtool";
    }
    // The owner counts even when the list grants nothing, because an owner can normally rewrite
    // the list.
    bool ownerOk = false;
    for (const wchar_t* a : kAdministrators) ownerOk = ownerOk || (owner && sidIs(owner, a));
    // The account is compared as a SID in text form; a plain account name would never match.
    if (!account.empty() && owner && sidIs(owner, account.c_str())) ownerOk = true;
    if (why.empty() && !ownerOk)
        why = path + " belongs to " + (owner ? sidName(owner) : std::string("nobody")) +
              ", who could change what the scheduled backup runs: make Administrators its owner, or install dbtool "
              "in C:\\Program Files\\dbtool";
    // The owner and the list point into this block, so it goes only after the message is built.
    LocalFree(sd);
    return why;
}

}  // namespace

// Examines the path, then each folder above it, and stops at the first finding. The kind of path
// makes no difference here.
std::string othersCanChange(const std::string& path, TrustedPath, const std::string& account) {
    const std::wstring who = text::toWide(account);
    std::string p = path;
    while (!p.empty() && (p.back() == '\\' || p.back() == '/') && p.size() > 3) p.pop_back();
    for (int level = 0;; ++level) {
        if (std::string why = examine(p, level, who); !why.empty()) return why;
        const auto slash = p.find_last_of("\\/");
        // Up to the drive's root ("C:\") or the share ("\\server\share").
        if (slash == std::string::npos || p.size() <= 3 || (p.compare(0, 2, "\\\\") == 0 && std::count(p.begin(), p.end(), '\\') <= 3))
            return {};
        // C:\Tools is cut to "C:", which means the drive's current folder, so the backslash is put
        // back. "C:\" is then examined as the last step.
        p = p.substr(0, slash);
        if (p.size() == 2 && p[1] == ':') p += '\\';
    }
}

}  // namespace dbtool::trust
