/* Test equipment only, never shipped: a gds32.dll for Wine whose entry points
   pass their arguments to a Unix half that calls Linux's libfbclient.so.2, so
   that dbtool.exe under Wine reaches a real Firebird server. This header is
   shared by both halves: argument blocks of pointers and 32-bit integers only,
   which lay out alike in the PE and the Unix ABI of either bitness. */
#ifndef DBTOOL_GDS32_BRIDGE_H
#define DBTOOL_GDS32_BRIDGE_H
#include <stdint.h>

typedef intptr_t fb_status;  /* one element of a status vector */
typedef uint32_t fb_handle;

enum bridge_call {
    call_service_attach,
    call_service_detach,
    call_service_start,
    call_service_query,
    call_vax_integer,
    call_sqlcode,
    call_sql_interprete,
    call_fb_interpret,
    call_interprete,
    call_count
};

struct service_attach_args {
    fb_status* status;
    uint32_t name_length;
    const char* name;
    fb_handle* handle;
    uint32_t spb_length;
    const char* spb;
    fb_status result;
};

struct service_detach_args {
    fb_status* status;
    fb_handle* handle;
    fb_status result;
};

struct service_start_args {
    fb_status* status;
    fb_handle* handle;
    fb_handle* reserved;
    uint32_t spb_length;
    const char* spb;
    fb_status result;
};

struct service_query_args {
    fb_status* status;
    fb_handle* handle;
    fb_handle* reserved;
    uint32_t send_length;
    const char* send;
    uint32_t request_length;
    const char* request;
    uint32_t buffer_length;
    char* buffer;
    fb_status result;
};

struct vax_integer_args {
    const char* p;
    int32_t length;
    int32_t result;
};

struct sqlcode_args {
    const fb_status* status;
    int32_t result;
};

struct sql_interprete_args {
    int32_t sqlcode;
    char* buffer;
    int32_t length;
};

struct fb_interpret_args {
    char* buffer;
    uint32_t length;
    const fb_status** cursor;
    int32_t result;
};

struct interprete_args {
    char* buffer;
    fb_status** cursor;
    fb_status result;
};

#endif
