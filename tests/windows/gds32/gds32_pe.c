/* The PE half of the test bridge (see bridge.h): the client library's entry
   points, each handing its arguments to the Unix half through Wine. Declares
   the few system calls it needs itself. */
#include <stddef.h>

#include "bridge.h"

#ifdef __i386__
/* Passes Firebird client calls from a Windows program on to the Unix half. Each forwarding entry
   point packs its arguments into a block from bridge.h, hands it to call() and reads the result
   back from the same block. call() looks up Wine's dispatcher on first use, which needs the module
   address that DllMain stored at load. When the bridge fails, the service functions report a
   network error and the others give 0 or an empty text. On 32-bit x86 the entry points are
   stdcall, where the callee clears the stack, so caller and callee have to agree on it. */
#define API __attribute__((stdcall))
#else
#define API
#endif
#define EXPORT __declspec(dllexport)

typedef int32_t NTSTATUS;
/* 64 bits wide in a 32-bit build too. */
typedef uint64_t unixlib_handle_t;

__declspec(dllimport) void* API GetModuleHandleA(const char* name);
__declspec(dllimport) void* API GetProcAddress(void* module, const char* name);

typedef NTSTATUS(API* query_memory_fn)(void* process, const void* address, int info_class, void* info,
                                        size_t length, size_t* result_length);
typedef NTSTATUS(API* unix_call_fn)(unixlib_handle_t handle, unsigned int code, void* args);

/* The information class by which Wine's NtQueryVirtualMemory gives the handle of a module's Unix
   half. */
enum { MemoryWineUnixFuncs = 1000 };

static void* self;
static unixlib_handle_t unixlib;
/* Doubles as the mark that the lookup is done: non-null only once unixlib has been filled. */
static unix_call_fn unix_call;

int API DllMain(void* instance, unsigned int reason, void* reserved) {
    (void)reserved;
    /* The instance handle is the module's load address, which the query in call() takes to
       identify this DLL. */
    if (reason == 1) self = instance; /* DLL_PROCESS_ATTACH */
    return 1;
}

/* Returns 0 on success. A failed lookup leaves unix_call null, so the next call tries again. */
static NTSTATUS call(enum bridge_call code, void* args) {
    if (!unix_call) {
        void* ntdll = GetModuleHandleA("ntdll.dll");
        query_memory_fn query = (query_memory_fn)GetProcAddress(ntdll, "NtQueryVirtualMemory");
        unix_call_fn fn = (unix_call_fn)GetProcAddress(ntdll, "__wine_unix_call");
        /* The pointer -1 stands for the current process. Both functions are tested for null before
           query is called. */
        if (!query || !fn || query((void*)(intptr_t)-1, self, MemoryWineUnixFuncs, &unixlib, sizeof unixlib, NULL))
            return -1;
        unix_call = fn;
    }
    /* code is an index into the Unix half's function table, so the order of enum bridge_call has
       to match that table. */
    return unix_call(unixlib, code, args);
}

/* A failure of the bridge itself reads as a network error (isc_network_error). */
static fb_status bridge_failed(fb_status* status) {
    /* Callers may pass no vector; the error then shows only in the return value. Otherwise the
       vector holds the tag 1, the code and a closing 0. */
    if (status) {
        status[0] = 1;
        status[1] = 335544721;
        status[2] = 0;
    }
    return 335544721;
}

EXPORT fb_status API isc_service_attach(fb_status* status, unsigned short name_length, const char* name,
                                        fb_handle* handle, unsigned short spb_length, const char* spb) {
    /* The initialisers go by position, so they have to follow the field order in bridge.h. The
       last one presets result. */
    struct service_attach_args a = {status, name_length, name, handle, spb_length, spb, 0};
    return call(call_service_attach, &a) ? bridge_failed(status) : a.result;
}

EXPORT fb_status API isc_service_detach(fb_status* status, fb_handle* handle) {
    struct service_detach_args a = {status, handle, 0};
    return call(call_service_detach, &a) ? bridge_failed(status) : a.result;
}

EXPORT fb_status API isc_service_start(fb_status* status, fb_handle* handle, fb_handle* reserved,
                                       unsigned short spb_length, const char* spb) {
    struct service_start_args a = {status, handle, reserved, spb_length, spb, 0};
    return call(call_service_start, &a) ? bridge_failed(status) : a.result;
}

EXPORT fb_status API isc_service_query(fb_status* status, fb_handle* handle, fb_handle* reserved,
                                       unsigned short send_length, const char* send, unsigned short request_length,
                                       const char* request, unsigned short buffer_length, char* buffer) {
    struct service_query_args a = {status, handle, reserved, send_length, send, request_length, request,
                                   buffer_length, buffer, 0};
    return call(call_service_query, &a) ? bridge_failed(status) : a.result;
}

EXPORT int32_t API isc_vax_integer(const char* p, short length) {
    struct vax_integer_args a = {p, length, 0};
    /* The outcome is not tested: if the bridge fails, the preset 0 is returned. */
    call(call_vax_integer, &a);
    return a.result;
}

EXPORT int32_t API isc_sqlcode(const fb_status* status) {
    struct sqlcode_args a = {status, 0};
    call(call_sqlcode, &a);
    return a.result;
}

EXPORT void API isc_sql_interprete(short sqlcode, char* buffer, short length) {
    struct sql_interprete_args a = {sqlcode, buffer, length};
    /* On failure the caller gets an empty string, provided the buffer has room for the terminator. */
    if (call(call_sql_interprete, &a) && buffer && length > 0) buffer[0] = 0;
}

EXPORT int32_t API fb_interpret(char* buffer, unsigned int length, const fb_status** cursor) {
    struct fb_interpret_args a = {buffer, length, cursor, 0};
    /* 0 means no further message, so a caller that loops over the status vector stops. */
    return call(call_fb_interpret, &a) ? 0 : a.result;
}

EXPORT fb_status API isc_interprete(char* buffer, fb_status** cursor) {
    struct interprete_args a = {buffer, cursor, 0};
    return call(call_interprete, &a) ? 0 : a.result;
}

/* Present only to mark a client of version 6 or later; the tool never calls it. */
EXPORT fb_status API isc_rollback_retaining(fb_status* status, fb_handle* transaction) {
    (void)transaction;
    /* Fails without calling the Unix half; enum bridge_call has no code for it. */
    return bridge_failed(status);
}
