/* The Unix half of the test bridge (see bridge.h): Wine calls these with the
   arguments the PE half received; each calls Linux's libfbclient.so.2, which
   is declared here, not included. Two things are adapted so that a Windows
   program meets a Linux server: Wine's drive paths in a start request become
   Unix paths, and the local service manager is reached over TCP: a bare
   "service_mgr" would run an engine inside this process (and a client of the
   other bitness has none), not ask the server. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bridge.h"

typedef int32_t NTSTATUS;
typedef NTSTATUS (*unixlib_entry_t)(void* args);

static struct {
    fb_status (*service_attach)(fb_status*, unsigned short, const char*, fb_handle*, unsigned short, const char*);
    fb_status (*service_detach)(fb_status*, fb_handle*);
    fb_status (*service_start)(fb_status*, fb_handle*, fb_handle*, unsigned short, const char*);
    fb_status (*service_query)(fb_status*, fb_handle*, fb_handle*, unsigned short, const char*, unsigned short,
                               const char*, unsigned short, char*);
    int32_t (*vax_integer)(const char*, short);
    int32_t (*sqlcode)(const fb_status*);
    void (*sql_interprete)(short, char*, short);
    int32_t (*fb_interpret)(char*, unsigned int, const fb_status**);
    fb_status (*interprete)(char*, fb_status**);
} fb;

static int load(void) {
    static int loaded = -1;
    if (loaded >= 0) return loaded;
    void* lib = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
    loaded = lib != NULL;
    if (!lib) return 0;
    *(void**)&fb.service_attach = dlsym(lib, "isc_service_attach");
    *(void**)&fb.service_detach = dlsym(lib, "isc_service_detach");
    *(void**)&fb.service_start = dlsym(lib, "isc_service_start");
    *(void**)&fb.service_query = dlsym(lib, "isc_service_query");
    *(void**)&fb.vax_integer = dlsym(lib, "isc_vax_integer");
    *(void**)&fb.sqlcode = dlsym(lib, "isc_sqlcode");
    *(void**)&fb.sql_interprete = dlsym(lib, "isc_sql_interprete");
    *(void**)&fb.fb_interpret = dlsym(lib, "fb_interpret");
    *(void**)&fb.interprete = dlsym(lib, "isc_interprete");
    return loaded;
}

#define NEED_LIBRARY \
    if (!load()) return 1

/* "Z:\a\b" is "/a/b"; "C:\a" lies in the prefix's drive_c. */
static size_t unix_path(const char* in, size_t n, char* out, size_t room) {
    size_t o = 0;
    const char* prefix = "";
    char drive_c[4096];
    size_t skip = 0;
    if (n >= 3 && in[1] == ':' && in[2] == '\\') {
        if (in[0] == 'Z' || in[0] == 'z') {
            skip = 2;
        } else if ((in[0] == 'C' || in[0] == 'c') && getenv("WINEPREFIX")) {
            snprintf(drive_c, sizeof drive_c, "%s/drive_c", getenv("WINEPREFIX"));
            prefix = drive_c;
            skip = 2;
        }
    }
    for (const char* p = prefix; *p && o < room; ++p) out[o++] = *p;
    for (size_t i = skip; i < n && o < room; ++i) out[o++] = in[i] == '\\' ? '/' : in[i];
    return o;
}

/* The start request with its path items translated: action byte, then items
   whose kinds follow the tags the tool sends. An unknown tag ends the
   translation; the rest is copied as it is. */
static size_t translate_start(const unsigned char* in, size_t n, unsigned char* out, size_t room) {
    size_t i = 0, o = 0;
    if (n == 0 || room < n) return 0;
    out[o++] = in[i++];
    while (i < n) {
        unsigned char tag = in[i];
        if ((tag == 5 || tag == 106 || tag == 105) && i + 3 <= n) { /* bkp_file, dbname, command_line */
            size_t len = in[i + 1] | (in[i + 2] << 8);
            if (i + 3 + len > n) break;
            size_t m;
            if (tag == 105) { /* table names: as they are */
                if (len > room - o - 3) break;
                memcpy(out + o + 3, in + i + 3, len);
                m = len;
            } else {
                m = unix_path((const char*)in + i + 3, len, (char*)out + o + 3, room - o - 3);
            }
            out[o] = tag;
            out[o + 1] = (unsigned char)(m & 0xFF);
            out[o + 2] = (unsigned char)(m >> 8);
            o += 3 + m;
            i += 3 + len;
        } else if ((tag == 6 || tag == 9 || tag == 10 || tag == 108) && i + 5 <= n) { /* integers */
            memcpy(out + o, in + i, 5);
            o += 5;
            i += 5;
        } else if (tag == 107) { /* verbose */
            out[o++] = in[i++];
        } else {
            break;
        }
    }
    if (i < n) {
        if (o + (n - i) > room) return 0;
        memcpy(out + o, in + i, n - i);
        o += n - i;
    }
    return o;
}

static NTSTATUS service_attach(void* args) {
    struct service_attach_args* a = args;
    NEED_LIBRARY;
    /* A bare "service_mgr" is that of the server on this machine, over TCP. */
    static const char remote[] = "localhost:";
    char name[1024];
    const char* target = a->name;
    unsigned short length = (unsigned short)a->name_length;
    if (a->name_length > 0 && a->name_length + sizeof remote <= sizeof name &&
        memchr(a->name, ':', a->name_length) == NULL) {
        memcpy(name, remote, sizeof remote - 1);
        memcpy(name + sizeof remote - 1, a->name, a->name_length);
        target = name;
        length = (unsigned short)(a->name_length + sizeof remote - 1);
    }
    a->result = fb.service_attach(a->status, length, target, a->handle, (unsigned short)a->spb_length, a->spb);
    return 0;
}

static NTSTATUS service_detach(void* args) {
    struct service_detach_args* a = args;
    NEED_LIBRARY;
    a->result = fb.service_detach(a->status, a->handle);
    return 0;
}

static NTSTATUS service_start(void* args) {
    struct service_start_args* a = args;
    NEED_LIBRARY;
    unsigned char spb[65536 + 8192];
    size_t n = translate_start((const unsigned char*)a->spb, a->spb_length, spb, sizeof spb);
    if (n == 0 || n > 65535) {
        a->result = fb.service_start(a->status, a->handle, a->reserved, (unsigned short)a->spb_length, a->spb);
    } else {
        a->result = fb.service_start(a->status, a->handle, a->reserved, (unsigned short)n, (const char*)spb);
    }
    return 0;
}

static NTSTATUS service_query(void* args) {
    struct service_query_args* a = args;
    NEED_LIBRARY;
    a->result = fb.service_query(a->status, a->handle, a->reserved, (unsigned short)a->send_length, a->send,
                                 (unsigned short)a->request_length, a->request, (unsigned short)a->buffer_length,
                                 a->buffer);
    return 0;
}

static NTSTATUS vax_integer(void* args) {
    struct vax_integer_args* a = args;
    NEED_LIBRARY;
    a->result = fb.vax_integer(a->p, (short)a->length);
    return 0;
}

static NTSTATUS sqlcode(void* args) {
    struct sqlcode_args* a = args;
    NEED_LIBRARY;
    a->result = fb.sqlcode(a->status);
    return 0;
}

static NTSTATUS sql_interprete(void* args) {
    struct sql_interprete_args* a = args;
    NEED_LIBRARY;
    fb.sql_interprete((short)a->sqlcode, a->buffer, (short)a->length);
    return 0;
}

static NTSTATUS fb_interpret_call(void* args) {
    struct fb_interpret_args* a = args;
    NEED_LIBRARY;
    a->result = fb.fb_interpret ? fb.fb_interpret(a->buffer, a->length, a->cursor) : 0;
    return 0;
}

static NTSTATUS interprete(void* args) {
    struct interprete_args* a = args;
    NEED_LIBRARY;
    a->result = fb.interprete(a->buffer, a->cursor);
    return 0;
}

const unixlib_entry_t __wine_unix_call_funcs[call_count] = {
    service_attach, service_detach, service_start, service_query, vax_integer,
    sqlcode,        sql_interprete, fb_interpret_call, interprete,
};
