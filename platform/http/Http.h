#pragma once
// One HTTP(S) request at a time, as WebDAV needs them: a method, a URL, a few
// headers, a body streamed from a callback (never whole in memory), a small
// answer body kept (a PROPFIND listing). TLS is always verified against the
// system's store; `caFile` adds a certificate authority, it never turns the
// check off. Linux: libcurl; Windows: WinHTTP.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dbtool::http {

struct Request {
    std::string method;  // PUT, MOVE, MKCOL, PROPFIND, DELETE, ...
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string user, password;        // Basic authentication when `user` is set
    std::string caFile;                // an extra trusted CA (PEM); empty: the system's store only
    // The body: `bodySize` bytes from `read` (which fills at most n bytes and
    // returns how many, or -1 to abort the request), or `body` when there is no `read`.
    std::string body;
    std::function<long long(char* buffer, std::size_t n)> read;
    std::uint64_t bodySize = 0;
    std::size_t maxAnswer = 4 << 20;  // answer bytes kept
};

struct Response {
    bool reached = false;  // an HTTP answer came back (any status)
    long status = 0;
    std::string statusText;  // "Not Found", as the server said it
    std::string body;
    std::string error;  // when not reached: what failed, in the library's or the system's words
};

Response Perform(const Request& request);

// "%XX" for every byte but unreserved ones and "/": a path's segments for a URL.
std::string EscapePath(const std::string& path);
// A URL as a person writes it ("https://nas/dav/Копии магазина/") made fit
// to send: blanks, non-ASCII bytes and the few characters a URL may not
// hold become %XX; what is already escaped stays.
std::string EncodeUrl(const std::string& url);
// The reverse of EscapePath, for hrefs in a PROPFIND answer.
std::string UnescapePath(const std::string& path);

}  // namespace dbtool::http
