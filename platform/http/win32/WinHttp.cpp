// HTTP(S) through WinHTTP (part of Windows since XP SP2; no DLL to ship).
// Besides WinHTTP's own check, every request's server chain is checked by us
// before the request leaves (in its "sending" step, cut off when the check
// fails). With an extra CA WinHTTP is told to accept an unknown authority
// only, and our check accepts the CA file's certificates as roots.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <cstdio>
#include <vector>

#include "platform/Text.h"
#include "platform/http/Http.h"

namespace dbtool::http {

namespace {

// WinHTTP's own words where the system has them; else ours for the codes a
// copy meets (Wine's winhttp has no message table).
std::string winHttpText(DWORD code) {
    // FormatMessageW allocates the text because of the ALLOCATE_BUFFER flag, and LocalFree below
    // must release it. The module handle lets it search WinHTTP's own messages as well as the
    // system's.
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                       FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<LPWSTR>(&buffer), 0,
                                   nullptr);
    std::string t;
    if (n && buffer) t = text::fromWide(std::wstring(buffer, n));
    if (buffer) LocalFree(buffer);
    while (!t.empty() && (t.back() == '\r' || t.back() == '\n' || t.back() == ' ')) t.pop_back();
    if (!t.empty()) return t;
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return "the server did not answer in time (WinHTTP 12002)";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server's name could not be resolved (WinHTTP 12007)";
        case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect to the server (WinHTTP 12029)";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection to the server was reset (WinHTTP 12030)";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's answer could not be read (WinHTTP 12152)";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "the TLS connection could not be made (WinHTTP 12157)";
        case ERROR_WINHTTP_SECURE_FAILURE: return "the server's certificate is not trusted (WinHTTP 12175)";
        default: return "WinHTTP error " + std::to_string(code);
    }
}

// Packs three bytes into 24 bits and writes them as four 6-bit digits; "=" fills the places of
// missing bytes. "a:b" gives "YTpi", "a" alone gives "YQ==".
std::string base64(const std::string& in) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        // Through unsigned char, since a negative char would set bits that belong to the other
        // bytes.
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? table[v & 63] : '=';
    }
    return out;
}

// The server's chain against the system's store, else against the CA file's
// certificates as the only roots; "" when one of them trusts it.
std::string checkChain(PCCERT_CONTEXT server, const std::string& caFile, const std::wstring& host) {
    // Builds the chain with one engine and checks it for this host; a null engine is the system's
    // default one. It returns true only when error ends up 0, so the same steps serve both the
    // system's store and the CA file.
    auto verify = [&](HCERTCHAINENGINE engine, DWORD& error) {
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        // The store the certificate came from is passed along, so intermediate certificates in it
        // can complete the chain.
        if (!CertGetCertificateChain(engine, server, nullptr, server->hCertStore, &para, 0, nullptr, &chain)) {
            error = GetLastError();
            return false;
        }
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        // The name the certificate must match. The policy only reads it, hence the const_cast.
        ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        const BOOL ran = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
        // The chain itself must be whole and trusted as well: Wine's SSL policy
        // lets a chain that ends in no known root pass.
        const DWORD trust = chain->TrustStatus.dwErrorStatus;
        // The trust status lives inside the chain context, so it had to be copied before this
        // call.
        CertFreeCertificateChain(chain);
        error = !ran ? GetLastError()
                : status.dwError ? status.dwError
                : trust & CERT_TRUST_IS_UNTRUSTED_ROOT ? static_cast<DWORD>(CERT_E_UNTRUSTEDROOT)
                : trust ? static_cast<DWORD>(CERT_E_CHAINING)
                        : 0;
        return error == 0;
    };
    // The system's text for a code, or the code in hex when it has none. "0x", eight digits and
    // the end mark take 11 of the 16 characters.
    auto words = [](DWORD code) {
        std::string t = text::systemText(code);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        return t.empty() ? std::string("certificate error ") + hex : t;
    };
    DWORD systemError = 0, fileError = 0;
    // The system's store comes first: a server it trusts passes without the CA file being opened,
    // so an unreadable CA file matters only to a server the system does not trust.
    if (verify(nullptr, systemError)) return {};
    if (caFile.empty()) return "the server's certificate is not trusted: " + words(systemError);

    std::string pem;
    // Opened by its wide name, so a path with non-ASCII characters works.
    if (FILE* f = _wfopen(text::toWide(caFile).c_str(), L"rb")) {
        char b[4096];
        for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) pem.append(b, n);
        std::fclose(f);
    } else {
        return "cannot read the CA file " + caFile;
    }
    // A store in memory that holds just this file's certificates; nothing is added to the system's
    // stores.
    HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    int added = 0;
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    // A PEM file may hold several certificates with other text between them. Each round cuts out
    // one block from its BEGIN line through its END line and then looks for the next BEGIN.
    for (std::size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
        const std::size_t stop = pem.find(end, at);
        // A block without an end stops the search, but the certificates added before it still
        // count.
        if (stop == std::string::npos) break;
        const std::string block = pem.substr(at, stop + end.size() - at);
        DWORD size = 0;
        // The first call has no output buffer and only asks for the decoded size. A block that is
        // not valid base64 is skipped, and the rest of the file is still used.
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                  &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        // The second call writes the bytes; added grows only when the store has accepted the
        // certificate.
        if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                 der.data(), &size, nullptr, nullptr) &&
            CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS,
                                             nullptr))
            ++added;
    }
    std::string why;
    if (added == 0) {
        why = "no certificate in the CA file " + caFile;
    } else {
        CERT_CHAIN_ENGINE_CONFIG config{};
        config.cbSize = sizeof config;
        // With an exclusive root store this engine accepts only chains that end in one of these
        // certificates; the system's roots do not count for it.
        config.hExclusiveRoot = roots;  // Windows 7 and later
        HCERTCHAINENGINE engine = nullptr;
        if (!CertCreateCertificateChainEngine(&config, &engine)) {
            why = "cannot check against the CA file: " + text::systemText(GetLastError());
        } else {
            // The reason from the CA file's check is reported; the system's reason stands in only
            // when that one left no code.
            if (!verify(engine, fileError)) why = words(fileError ? fileError : systemError);
            CertFreeCertificateChainEngine(engine);
        }
    }
    // Closed after the engine that uses it has been freed.
    CertCloseStore(roots, 0);
    return why.empty() ? std::string() : "the server's certificate is not trusted: " + why;
}

// What Perform and onStatus share for one request. Perform fills in caFile, host and secure before
// sending; the callback writes secureFlags, refused and closed, which Perform reads when a call
// fails. It sits on Perform's stack, so the request handle must be closed before Perform returns.
struct Context {
    std::string caFile;
    std::wstring host;
    bool secure = false;
    // The reasons WinHTTP gave for a failed TLS check, as bits that secureFailure turns into
    // words.
    DWORD secureFlags = 0;
    std::string refused;  // our certificate check's reason
    // Tells closeAll not to close the same handle a second time.
    bool closed = false;  // the request handle was closed in the callback
};

// WinHTTP calls this while Perform waits in WinHttpSendRequest. To refuse a server it stores the
// reason and closes the request handle; the send then fails, and fail picks up the stored reason.
void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
    auto* c = reinterpret_cast<Context*>(context);
    if (!c) return;
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info) c->secureFlags = *static_cast<DWORD*>(info);
    // Every request is checked, also one on a connection made earlier.
    if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || !c->secure || c->closed) return;
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof cert;
    // By the sending step the TLS handshake is done, so the server's certificate can be asked for.
    // The context returned belongs to the caller, who has to free it.
    if (!WinHttpQueryOption(handle, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) {
        c->refused = "the server showed no certificate";
    } else {
        // An empty text means trusted, so refused doubles as the verdict and the message.
        c->refused = checkChain(cert, c->caFile, c->host);
        CertFreeCertificateContext(cert);
    }
    if (!c->refused.empty()) {
        // Set before the close, so a later notification for this request returns early.
        c->closed = true;
        WinHttpCloseHandle(handle);  // nothing of the request leaves
    }
}

// Joins the words for the flags that are set: an unknown authority together with a wrong name
// gives "its authority is unknown; it names another server". With none of these flags, WinHTTP's
// general text is used.
std::string secureFailure(DWORD flags) {
    std::string why;
    auto add = [&](const char* s) { why += (why.empty() ? "" : "; ") + std::string(s); };
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) add("its authority is unknown");
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) add("it names another server");
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) add("it has expired or is not valid yet");
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) add("it was revoked");
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) add("its revocation could not be checked");
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) add("it is invalid");
    return "the server's certificate is not trusted: " + (why.empty() ? winHttpText(ERROR_WINHTTP_SECURE_FAILURE) : why);
}

}  // namespace

// Splits the URL, opens session, connection and request in that order, sends the headers and the
// body, then reads the answer. Once the session is open, every way out passes through closeAll. On
// an early failure reached stays false and error holds the reason.
Response Perform(const Request& request) {
    Response response;
    const std::wstring url = text::toWide(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 asks WinHttpCrackUrl for pointers into url instead of copies. Those parts are
    // not zero-terminated, so they are used with their lengths, and url must stay alive and
    // unchanged meanwhile.
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
        response.error = "not an http:// or https:// address: " + request.url;
        return response;
    }
    Context context;
    context.caFile = request.caFile;
    context.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    context.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.dwExtraInfoLength) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    // Picks the most telling reason. Our own refusal comes first, because after it the code only
    // reflects the handle closed in the callback; next come the TLS flags, then the plain error
    // text.
    auto fail = [&](DWORD code) {
        if (!context.refused.empty()) response.error = context.refused;
        else if (code == ERROR_WINHTTP_SECURE_FAILURE) response.error = secureFailure(context.secureFlags);
        else response.error = winHttpText(code);
        return response;
    };
    // The last argument is 0, so the session is synchronous: each later call returns when its step
    // is done.
    HINTERNET session = WinHttpOpen(L"dbtool", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return fail(GetLastError());
    // In milliseconds: no limit for resolving the name, 30 s to connect, 60 s each for sending and
    // receiving.
    WinHttpSetTimeouts(session, 0, 30000, 60000, 60000);
    // TLS 1.2 (and 1.3 where the system knows it): WinHTTP's defaults on
    // Windows 7 stop at TLS 1.0, which today's servers refuse. Where the
    // system knows neither set of flags its own choice stays.
    for (DWORD protocols : {DWORD{0x2000 | 0x800 | 0x200}, DWORD{0x800 | 0x200 | 0x80}})
        if (WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) break;
    // This only names the server and port; the network is first used when the request is sent.
    HINTERNET connection = WinHttpConnect(session, context.host.c_str(), parts.nPort, 0);
    HINTERNET req = connection ? WinHttpOpenRequest(connection, text::toWide(request.method).c_str(), path.c_str(),
                                                    nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                    context.secure ? WINHTTP_FLAG_SECURE : 0)
                               : nullptr;
    // Closes the children before their parents, and leaves out a request handle that onStatus has
    // already closed.
    auto closeAll = [&] {
        if (req && !context.closed) WinHttpCloseHandle(req);
        if (connection) WinHttpCloseHandle(connection);
        WinHttpCloseHandle(session);
    };
    if (!req) {
        // The error code is read before closeAll, whose calls could replace it.
        fail(GetLastError());
        closeAll();
        return response;
    }
    // A connection of its own: none made under another request's trust is reused.
    DWORD feature = WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
    Context* pointer = &context;
    // The option's value is the pointer itself, hence the address of a pointer. It is set before
    // the callback is installed, so onStatus finds its Context from the first notification.
    WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &pointer, sizeof pointer);
    WinHttpSetStatusCallback(req, onStatus,
                             WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
    if (context.secure && !context.caFile.empty()) {
        // Only the unknown authority is let through: WinHTTP still stops at a wrong name or an
        // expired date.
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;  // our own check in onStatus stands in for it
        WinHttpSetOption(req, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }

    std::wstring headers;
    for (const auto& h : request.headers) headers += text::toWide(h) + L"\r\n";
    if (!request.user.empty())
        headers += L"Authorization: Basic " + text::toWide(base64(request.user + ":" + request.password)) + L"\r\n";
    const bool streamed = static_cast<bool>(request.read);
    const std::uint64_t length = streamed ? request.bodySize : request.body.size();
    DWORD total = static_cast<DWORD>(length);
    // WinHTTP takes the total as a 32-bit number. A 5 GiB body, 5368709120 bytes, would wrap to
    // 1073741824, so a larger length travels in a header of our own and WinHTTP is told to ignore
    // its total.
    if (length > 0xFFFFFFFEull) {
        headers += L"Content-Length: " + std::to_wstring(length) + L"\r\n";
        total = WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH;
    }
    // A body held in memory goes out with the headers. A streamed one sends no data here, only its
    // total, and follows through WinHttpWriteData. The header length of -1 lets WinHTTP measure
    // the string.
    const BOOL sent = WinHttpSendRequest(
        req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(), static_cast<DWORD>(-1),
        streamed || request.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data()),
        streamed ? 0 : static_cast<DWORD>(request.body.size()), total, 0);
    if (!sent) {
        // A server refused by onStatus ends up here too.
        fail(GetLastError());
        closeAll();
        return response;
    }
    if (streamed) {
        std::vector<char> buffer(512 * 1024);
        for (std::uint64_t done = 0; done < length;) {
            const long long n = request.read(buffer.data(), buffer.size());
            // The headers have promised length bytes, so a source that ends early is an error just
            // as an abort is. The request is dropped without asking for an answer.
            if (n <= 0) {
                response.error = n < 0 ? "the upload was stopped" : "the file ended before its size";
                closeAll();
                return response;
            }
            DWORD written = 0;
            if (!WinHttpWriteData(req, buffer.data(), static_cast<DWORD>(n), &written)) {
                fail(GetLastError());
                closeAll();
                return response;
            }
            done += static_cast<std::uint64_t>(n);
        }
    }
    // Ends the sending and waits until the answer's status line and headers are in.
    if (!WinHttpReceiveResponse(req, nullptr)) {
        fail(GetLastError());
        closeAll();
        return response;
    }
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    wchar_t words[256] = {};
    // Sizes here are in bytes. One character is held back for the end mark, and after the call
    // size covers the text alone: "Not Found" gives 18 bytes, 9 characters.
    size = sizeof words - sizeof(wchar_t);
    if (WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, words, &size,
                            WINHTTP_NO_HEADER_INDEX))
        response.statusText = text::fromWide(std::wstring(words, size / sizeof(wchar_t)));
    // Any status counts as reached, 404 included.
    response.reached = true;
    response.status = static_cast<long>(status);
    // Reads on after maxAnswer is full but keeps only the first part: with a limit of 4 MiB and an
    // answer of 5 MiB, the last 1 MiB is read and dropped.
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(req, &available) || available == 0) break;
        std::vector<char> chunk(available);
        DWORD got = 0;
        if (!WinHttpReadData(req, chunk.data(), available, &got) || got == 0) break;
        if (response.body.size() < request.maxAnswer)
            response.body.append(chunk.data(), std::min<std::size_t>(got, request.maxAnswer - response.body.size()));
    }
    closeAll();
    return response;
}

}  // namespace dbtool::http
