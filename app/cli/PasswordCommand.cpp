// dbtool password set [--stdin]: the server's password stored protected
// beside the settings file, in place of [setup] password in the clear.
#include <algorithm>

#include "app/cli/Commands.h"
#include "app/cli/ExitCodes.h"
#include "platform/Errors.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/secrets/Secrets.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#endif

namespace dbtool::cli {

namespace {

const char* const kHelp[] = {
    "usage: dbtool password set [--copy] [--stdin]",
    "Stores the server's password protected beside the settings file (dbtool.password):",
    "Windows: DPAPI in the computer's scope, the file readable by administrators and the",
    "scheduled task's account (LOCAL SERVICE) only; Linux: a file only its owner can read",
    "(a system timer hands it to its backup's account). It is read before [setup] password,",
    "which may then go. Typed at the terminal without echo, twice; --stdin: the first line",
    "of standard input. --copy: the password of [copy] user for the copies' WebDAV server",
    "instead (dbtool-copy.password), read before [copy] password.",
    "exit codes: 0 stored, 3 bad usage or it could not be stored",
};

}  // namespace

// Works in two stages: the arguments are judged in full before the terminal or standard input is
// touched, and the password is stored only after it has been read, found non-empty and, when
// typed, matched. Each refusal on the way returns kExitBadUsage.
int PasswordCommand(const std::vector<std::string>& args, Context& ctx) {
    // --help wins wherever it stands, even beside words that would be refused below.
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        for (const char* l : kHelp) ctx.out.line(l);
        return kExitGood;
    }
    const bool fromStdin = std::find(args.begin(), args.end(), "--stdin") != args.end();
    const bool copy = std::find(args.begin(), args.end(), "--copy") != args.end();
    // This one name picks the file that is written, the path shown afterwards and the credential
    // looked for in the systemd unit, so the three cannot disagree.
    const char* const name = copy ? secrets::kCopyPassword : secrets::kServerPassword;
    for (const auto& a : args)
        if (a != "set" && a != "--stdin" && a != "--copy") {
            ctx.out.error("password: unknown \"" + a + "\"; usage: dbtool password set [--copy] [--stdin]");
            return kExitBadUsage;
        }
    // The loop above accepts "set" in any position; this check wants it first, so "password
    // --stdin set" gets through the loop and is refused here.
    if (args.empty() || args[0] != "set") {
        ctx.out.error("usage: dbtool password set [--copy] [--stdin]");
        return kExitBadUsage;
    }
    const std::string settings = ctx.ini.fileName();
    std::string password, again, why;
    const std::string prompt = copy ? "Password for the copies' WebDAV server: " : "Password for the Firebird server: ";
    // The second prompt is for typed input only. With --stdin `again` stays empty, which is why
    // the comparison further down leaves that case out.
    if (!secrets::readSecretLine(fromStdin, prompt, password, why) ||
        (!fromStdin && !secrets::readSecretLine(false, "The same again: ", again, why))) {
        ctx.out.error("password set: " + why);
        return kExitBadUsage;
    }
    if (password.empty()) {
        ctx.out.error("password set: the password is empty: nothing stored");
        return kExitBadUsage;
    }
    if (!fromStdin && again != password) {
        ctx.out.error("password set: the two did not match: nothing stored");
        return kExitBadUsage;
    }
    try {
        const std::string folder = fs::parentOf(settings);
#ifndef _WIN32
        // The settings' own folder, for the owner only, where there is none yet.
        std::error_code ec;
        // The mode is set only when create_directories really made something, so a folder that was
        // already there keeps its permissions. The error_code overload reports a failure through
        // `ec` instead of throwing.
        if (!folder.empty() && !fs::isDirectory(folder) && std::filesystem::create_directories(folder, ec))
            ::chmod(folder.c_str(), 0700);
#endif
        secrets::storePassword(settings, password, name);
    } catch (const std::exception& e) {
        ctx.out.error("password set: " + std::string(e.what()));
        return kExitBadUsage;
    }
    std::fill(password.begin(), password.end(), '\0');
    std::fill(again.begin(), again.end(), '\0');
    ctx.out.line("The password is stored protected in " + secrets::passwordFileFor(settings, name) + ".");
    const char* const section = copy ? "copy" : "setup";
    // A missing key and an empty one both read as "" here, so the hint appears only when there is
    // a clear-text password to take out.
    if (!ctx.ini.readString(section, "password", "").empty())
        ctx.out.line(std::string("It is read before [") + section + "] password in " + settings + ", which may now go.");
#ifndef _WIN32
    // A system timer's run gets the file as a credential only when its unit names it.
    const std::string unit = "/etc/systemd/system/dbtool-backup.service";
    // Without root, or without a readable unit file, the hint is left out.
    if (std::ifstream in(unit); in && ::geteuid() == 0) {
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The leading line end ties the match to the start of a line, so a commented
        // "#LoadCredential=" does not count. The "=" and ":" enclose the whole name, so an entry
        // for the other password does not count either.
        if (text.find("\nLoadCredential=" + std::string(name) + ":") == std::string::npos)
            ctx.out.line("The scheduled backup gets it once \"dbtool schedule daily HH:MM\" is run again.");
    }
#endif
    return kExitGood;
}

}  // namespace dbtool::cli
