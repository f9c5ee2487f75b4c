/*
 * Sends one HTTP request through libcurl and blocks until it ends. Perform makes a fresh handle
 * for each request, sets the options and runs the transfer; during curl_easy_perform libcurl calls
 * onHeader, onWrite and, for a streamed body, onRead. These share one Call, which leads them to
 * the request and to the response being filled. The status and its words are copied into the
 * response only after the transfer succeeds.
 */
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

#include "platform/http/Http.h"

namespace dbtool::http {

namespace {

// Lives on Perform's stack; the callbacks get its address and run only inside curl_easy_perform,
// so it outlives their use.
struct Call {
    const Request* request;
    Response* response;
    std::uint64_t sent = 0;
    std::string reasonLine;  // the last status line's words
};

// Passes the next piece of the body to libcurl, which takes 0 as the end of the data. A negative
// result from the callback aborts the transfer, and Perform then reports "the upload was stopped".
size_t onRead(char* buffer, size_t size, size_t count, void* user) {
    auto* call = static_cast<Call*>(user);
    const long long n = call->request->read(buffer, size * count);
    if (n < 0) return CURL_READFUNC_ABORT;
    call->sent += static_cast<std::uint64_t>(n);
    return static_cast<size_t>(n);
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* call = static_cast<Call*>(user);
    const size_t n = size * count;
    std::string& body = call->response->body;
    if (body.size() < call->request->maxAnswer) body.append(data, std::min(n, call->request->maxAnswer - body.size()));
    // The full count goes back even when part of the data was dropped over maxAnswer: libcurl
    // treats a smaller count as a write error and would fail the request.
    return n;
}

// libcurl calls this once for each header line. Every status line overwrites reasonLine, so after
// an interim "100 Continue" the final answer's words remain.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* call = static_cast<Call*>(user);
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // "HTTP/1.1 404 Not Found\r\n": the words after the code.
        std::size_t a = line.find(' ');
        std::size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        // An answer may carry no words: "HTTP/2 200" has no second blank and gives an empty text.
        std::string words = b == std::string::npos ? "" : line.substr(b + 1);
        while (!words.empty() && (words.back() == '\r' || words.back() == '\n')) words.pop_back();
        call->reasonLine = words;
    }
    return size * count;
}

// The extra CA joins the system's store: nothing the store trusts is dropped.
CURLcode addAuthority(CURL*, void* sslContext, void* user) {
    // The pointer to request.caFile, set through CURLOPT_SSL_CTX_DATA below.
    const auto* file = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    // A CA file that cannot be loaded fails the transfer; it does not go on with the system's
    // store alone.
    return X509_STORE_load_locations(store, file->c_str(), nullptr) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

Response Perform(const Request& request) {
    static std::once_flag once;
    // Global setup has to happen once before any handle is made; call_once also covers two threads
    // that get here together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Response response;
    CURL* curl = curl_easy_init();
    if (!curl) {
        response.error = "libcurl could not start a request";
        return response;
    }
    Call call{&request, &response, 0, {}};
    char detail[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    // libcurl copies each string but not the list, so the list is freed only after the transfer.
    for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    // Keeps libcurl from using signals for its timeouts, which a program with threads cannot have.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that stops answering mid-transfer: under 1 byte/s for 60 s ends it.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    if (!request.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, addAuthority);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &request.caFile);
    }
    if (!request.user.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(curl, CURLOPT_USERNAME, request.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, request.password.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &call);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &call);
    if (request.read) {
        // Upload mode makes the method PUT by itself; any other method has to be named below.
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, &call);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.bodySize));
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
        if (request.method != "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            // libcurl keeps this pointer without copying the bytes; the request outlives the
            // transfer, so it stays valid.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // An HTTP error such as 404 is still CURLE_OK here, so it counts as reached; the other branch
    // means that the transfer itself failed.
    if (code == CURLE_OK) {
        response.reached = true;
        response.status = status;
        response.statusText = call.reasonLine;
    } else {
        response.error = detail[0] ? detail : curl_easy_strerror(code);
        if (code == CURLE_ABORTED_BY_CALLBACK && request.read) response.error = "the upload was stopped";
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return response;
}

}  // namespace dbtool::http
