#pragma once
// The Firebird client library, loaded by name at run time: our own declarations
// of the Services API entry points the tool calls.
#include <cstdint>
#include <memory>
#include <string>

namespace dbtool::fb {

#if defined(_WIN32) && !defined(_WIN64)
#define DBTOOL_FB_CALL __stdcall
#else
#define DBTOOL_FB_CALL
#endif

using Status = std::intptr_t;       // one element of a status vector
using Handle = std::uint32_t;       // service, transaction and reserved handles
inline constexpr int kStatusLength = 20;
using StatusVector = Status[kStatusLength];

using ServiceAttachFn = Status(DBTOOL_FB_CALL*)(Status* status, unsigned short nameLength, const char* name,
                                                Handle* handle, unsigned short spbLength, const char* spb);
using ServiceDetachFn = Status(DBTOOL_FB_CALL*)(Status* status, Handle* handle);
using ServiceStartFn = Status(DBTOOL_FB_CALL*)(Status* status, Handle* handle, Handle* reserved,
                                               unsigned short spbLength, const char* spb);
using ServiceQueryFn = Status(DBTOOL_FB_CALL*)(Status* status, Handle* handle, Handle* reserved,
                                               unsigned short sendLength, const char* send,
                                               unsigned short requestLength, const char* request,
                                               unsigned short bufferLength, char* buffer);
using VaxIntegerFn = std::int32_t(DBTOOL_FB_CALL*)(const char* p, short length);
using SqlCodeFn = std::int32_t(DBTOOL_FB_CALL*)(const Status* status);
using SqlInterpreteFn = void(DBTOOL_FB_CALL*)(short sqlCode, char* buffer, short length);
using FbInterpretFn = std::int32_t(DBTOOL_FB_CALL*)(char* buffer, unsigned int length, const Status** cursor);
using IscInterpreteFn = Status(DBTOOL_FB_CALL*)(char* buffer, Status** cursor);

// The entry points of a loaded library. The four service calls are null when
// the library is too old to have them (no isc_rollback_retaining); fb_interpret
// is null when only isc_interprete exists.
struct EntryPoints {
    ServiceAttachFn isc_service_attach = nullptr;
    ServiceDetachFn isc_service_detach = nullptr;
    ServiceStartFn isc_service_start = nullptr;
    ServiceQueryFn isc_service_query = nullptr;
    VaxIntegerFn isc_vax_integer = nullptr;
    SqlCodeFn isc_sqlcode = nullptr;
    SqlInterpreteFn isc_sql_interprete = nullptr;
    FbInterpretFn fb_interpret = nullptr;
    IscInterpreteFn isc_interprete = nullptr;
};

class ClientLibrary {
public:
    virtual ~ClientLibrary() = default;
    // The library's file name as the loader is given it.
    virtual std::string fileName() const = 0;
    // Loads the library on first use (once per process and file name, under a
    // process-wide lock) and returns its entry points. Raises "Can't load
    // library %s " or the system error for a missing entry point; a failed load
    // leaves nothing behind, so the next call tries again.
    virtual const EntryPoints& entryPoints() = 0;
};

// The library of a given file name, found by the system's library search.
std::unique_ptr<ClientLibrary> makeClientLibrary(const std::string& fileName);
// The production library: gds32.dll on Windows, libfbclient.so.2 elsewhere.
std::unique_ptr<ClientLibrary> makeClientLibrary();

#ifdef _WIN32
inline constexpr const char* kDefaultLibraryName = "gds32.dll";
#else
inline constexpr const char* kDefaultLibraryName = "libfbclient.so.2";
#endif

}  // namespace dbtool::fb
