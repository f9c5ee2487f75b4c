/* A client library that loads but cannot serve the Services API: either an
   old client (no isc_rollback_retaining, so no service entry points at all)
   or one that has the marker but lacks isc_service_attach. */
#include <stdint.h>
#include <string.h>

typedef intptr_t status_t;

int32_t isc_vax_integer(const char* p, short n) {
    uint32_t v = 0;
    for (short i = 0; i < n; ++i) v |= (uint32_t)(unsigned char)p[i] << (8 * i);
    return (int32_t)v;
}
int32_t isc_sqlcode(const status_t* s) { (void)s; return -902; }
void isc_sql_interprete(short code, char* buf, short len) { (void)code; strncpy(buf, "stand-in", (size_t)len); }
status_t isc_interprete(char* buf, status_t** s) { (void)buf; (void)s; return 0; }

#ifdef STAND_IN_NO_ATTACH
status_t isc_rollback_retaining(status_t* s, uint32_t* t) { (void)s; (void)t; return 0; }
status_t isc_service_detach(status_t* s, uint32_t* h) { (void)s; *h = 0; return 0; }
status_t isc_service_start(status_t* s, uint32_t* h, uint32_t* r, unsigned short l, const char* spb) {
    (void)s; (void)h; (void)r; (void)l; (void)spb;
    return 1;
}
status_t isc_service_query(status_t* s, uint32_t* h, uint32_t* r, unsigned short sl, const char* send,
                           unsigned short rl, const char* req, unsigned short bl, char* buf) {
    (void)s; (void)h; (void)r; (void)sl; (void)send; (void)rl; (void)req; (void)bl; (void)buf;
    return 1;
}
#endif
