#include "platform/fbclient/ClientLibrary.h"

#include <map>
#include <mutex>

#include "platform/Errors.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/Text.h"
#include "platform/fbclient/win32/TrustedPlaces.h"
#else
#include <dlfcn.h>
#include <langinfo.h>

#include <clocale>
#include <cstring>
#endif

namespace dbtool::fb {

namespace {

#ifdef _WIN32
using ModuleHandle = HMODULE;

// By full path from a trusted place only: the Firebird installation, the
// exe's folder when only administrators can change it, the system folder.
ModuleHandle openModule(const std::string& name) {
    // A path the caller chose is taken as it is.
    if (name.find_first_of("\\/") != std::string::npos) return loadByFullPath(name);
    for (const std::string& path : trustedClientLibraryPaths(name))
        if (HMODULE m = loadByFullPath(path)) return m;
    return loadFromSystemFolder(name);
}

void* findSymbol(ModuleHandle m, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(m, name));
}

[[noreturn]] void raiseMissingSymbol(const char*) {
    DWORD code = GetLastError();
    throw OsError(code, text::systemText(code));
}
#else
using ModuleHandle = void*;

ModuleHandle openModule(const std::string& name) { return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* findSymbol(ModuleHandle m, const char* name) {
    dlerror();
    return dlsym(m, name);
}

[[noreturn]] void raiseMissingSymbol(const char*) {
    const char* why = dlerror();
    // 127: the code Windows gives a missing entry point (ERROR_PROC_NOT_FOUND).
    throw OsError(127, why ? why : "The specified procedure could not be found");
}
#endif

template <class Fn>
void bindRequired(ModuleHandle m, const char* name, Fn& slot) {
    void* p = findSymbol(m, name);
    if (!p) raiseMissingSymbol(name);
    slot = reinterpret_cast<Fn>(p);
}

template <class Fn>
void bindOptional(ModuleHandle m, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(findSymbol(m, name));
}

struct LoadedLibrary {
    ModuleHandle module = nullptr;
    EntryPoints entry;
};

// Loaded once per process and file name, and kept until the process ends.
std::mutex& registryLock() {
    static std::mutex m;
    return m;
}
std::map<std::string, LoadedLibrary*>& registry() {
    static std::map<std::string, LoadedLibrary*> r;
    return r;
}

#ifndef _WIN32
// The client converts the strings of a request from the process's LC_CTYPE
// character set; ours are UTF-8, so a C or other non-UTF-8 locale would turn
// every non-ASCII path into "Bad international character".
void useUtf8Strings() {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && std::strcmp(codeset, "UTF-8") == 0) return;
    std::setlocale(LC_CTYPE, "C.UTF-8");
}
#endif

LoadedLibrary* load(const std::string& fileName) {
#ifndef _WIN32
    useUtf8Strings();
#endif
    ModuleHandle m = openModule(fileName);
    if (!m) throw Error("Can't load library " + fileName + " ");
    auto lib = std::make_unique<LoadedLibrary>();
    lib->module = m;
    EntryPoints& e = lib->entry;
    try {
        bindRequired(m, "isc_vax_integer", e.isc_vax_integer);
        bindRequired(m, "isc_sqlcode", e.isc_sqlcode);
        bindRequired(m, "isc_sql_interprete", e.isc_sql_interprete);
        bindRequired(m, "isc_interprete", e.isc_interprete);
        bindOptional(m, "fb_interpret", e.fb_interpret);
        // The Services API came with version 6 clients, which also have
        // isc_rollback_retaining; an older client gets none of the four.
        if (findSymbol(m, "isc_rollback_retaining")) {
            bindRequired(m, "isc_service_attach", e.isc_service_attach);
            bindRequired(m, "isc_service_detach", e.isc_service_detach);
            bindRequired(m, "isc_service_start", e.isc_service_start);
            bindRequired(m, "isc_service_query", e.isc_service_query);
        }
    } catch (...) {
#ifdef _WIN32
        FreeLibrary(m);
#else
        dlclose(m);
#endif
        throw;
    }
    return lib.release();
}

class NamedClientLibrary : public ClientLibrary {
public:
    explicit NamedClientLibrary(std::string fileName) : fileName_(std::move(fileName)) {}
    std::string fileName() const override { return fileName_; }

    const EntryPoints& entryPoints() override {
        std::lock_guard<std::mutex> guard(registryLock());
        if (!loaded_) {
            auto& r = registry();
            auto it = r.find(fileName_);
            if (it == r.end()) it = r.emplace(fileName_, load(fileName_)).first;
            loaded_ = it->second;
        }
        return loaded_->entry;
    }

private:
    std::string fileName_;
    LoadedLibrary* loaded_ = nullptr;
};

}  // namespace

std::unique_ptr<ClientLibrary> makeClientLibrary(const std::string& fileName) {
    return std::make_unique<NamedClientLibrary>(fileName);
}

std::unique_ptr<ClientLibrary> makeClientLibrary() { return makeClientLibrary(kDefaultLibraryName); }

}  // namespace dbtool::fb
