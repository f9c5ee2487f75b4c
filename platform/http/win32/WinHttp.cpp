#include "platform/http/Http.h"

namespace dbtool::http {

Response Perform(const Request&) {
    Response r;
    r.error = "WebDAV is not available in this build yet";
    return r;
}

}  // namespace dbtool::http
