/* A stand-in client library for the loader's tests: exports the entry points
   that a real client has, less those the build leaves out. */
#include <stdint.h>
#include <string.h>

/* The functions succeed with fixed results and do no real work, except for the integer decoding.
   STUB_OLD_CLIENT drops the service functions and isc_rollback_retaining, and
   STUB_NO_SERVICE_QUERY drops the query alone. */
typedef intptr_t status_t;

int32_t isc_vax_integer(const char* p, short n) {
    /* The cast to unsigned char keeps a byte such as 0xFE from being sign-extended over the higher
       bits. FE FF FF FF gives -2. */
    uint32_t v = 0;
    for (short i = 0; i < n; ++i) v |= (uint32_t)(unsigned char)p[i] << (8 * i);
    return (int32_t)v;
}
int32_t isc_sqlcode(const status_t* s) { (void)s; return -902; }
void isc_sql_interprete(short code, char* buf, short len) { (void)code; strncpy(buf, "stub", (size_t)len); }
status_t isc_interprete(char* buf, status_t** s) { (void)buf; (void)s; return 0; }
/* Returning 0 means that no text is left, which ends a caller's loop at once. */
int32_t fb_interpret(char* buf, unsigned len, const status_t** s) { (void)buf; (void)len; (void)s; return 0; }

#ifndef STUB_OLD_CLIENT
status_t isc_rollback_retaining(status_t* s, uint32_t* t) { (void)s; (void)t; return 0; }
status_t isc_service_attach(status_t* s, unsigned short n, const char* name, uint32_t* h, unsigned short l,
                            const char* spb) {
    (void)n; (void)name; (void)l; (void)spb;
    /* A zero in the second word is how a status vector reports success. */
    s[0] = 1; s[1] = 0; s[2] = 0;
    *h = 7;
    return 0;
}
status_t isc_service_detach(status_t* s, uint32_t* h) { (void)s; *h = 0; return 0; }
status_t isc_service_start(status_t* s, uint32_t* h, uint32_t* r, unsigned short l, const char* spb) {
    (void)s; (void)h; (void)r; (void)l; (void)spb;
    return 0;
}
#ifndef STUB_NO_SERVICE_QUERY
status_t isc_service_query(status_t* s, uint32_t* h, uint32_t* r, unsigned short sl, const char* send,
                           unsigned short rl, const char* req, unsigned short bl, char* buf) {
    (void)s; (void)h; (void)r; (void)sl; (void)send; (void)rl; (void)req;
    /* An empty line answer: 0x3e, length 0 and end byte 1. memcpy is needed because the answer
       contains zero bytes. */
    if (bl >= 4) memcpy(buf, "\x3e\0\0\x01", 4);
    return 0;
}
#endif
#endif
