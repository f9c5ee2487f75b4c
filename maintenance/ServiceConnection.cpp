/*
 * Drives a Firebird service through the isc_service_* entry points and turns failed calls into
 * ServerError. Attach packs params_ into a request and stores the handle, StartAction sends what a
 * builder put into startRequest_, and NextLine or NextBlock then pull output through Query until
 * atEnd_ is set. Query answers land in one shared buffer, output_, so an answer must be read
 * before the next query replaces it. A failed client call ends in raiseServerError, which also
 * drops the handle, so the caller has to attach again before going on. OutputLines cuts the raw
 * blocks into lines.
 */
#include "maintenance/ServiceConnection.h"

#include <cstring>

#include "platform/Text.h"

namespace dbtool::maintenance {

namespace {

// Each thread that calls the library has its own status vector.
fb::Status* threadStatus() {
    // Lives as long as the thread and is reused by its next call, so a failure must be read out
    // before another call gets the same vector.
    thread_local fb::StatusVector status{};
    return status;
}

void upperFirst(std::string& s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
}

// Bounded by length, so the source needs no terminator: "abc", a zero and "xy" with length 6 give
// "abc", and without a zero the full length is taken.
std::string untilZero(const char* p, std::size_t length) {
    const void* zero = std::memchr(p, 0, length);
    return std::string(p, zero ? static_cast<const char*>(zero) - p : length);
}

// Entry points are checked where they are used, so a client library lacking one of them fails with
// a readable error instead of a call through null.
template <class Fn>
Fn require(Fn fn, const char* entryName, const std::string& fileName) {
    if (!fn) throw Error(std::string("Can't find procedure ") + entryName + " in " + fileName);
    return fn;
}

// Line breaks become single blanks; no blank at the end.
std::string oneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

std::string composeStatusText(const fb::EntryPoints& entry, const fb::Status* status) {
    std::string statusText;
    std::vector<char> buffer(20480);
    // The interpreting call moves this cursor to the next message on each pass; the caller's
    // status pointer stays where it was.
    const fb::Status* cursor = status;
    for (;;) {
        std::int32_t n;
        if (entry.fb_interpret) {
            n = entry.fb_interpret(buffer.data(), static_cast<unsigned>(buffer.size()), &cursor);
        } else {
            // The older call takes a pointer to a non-const pointer, so the cursor goes through a
            // copy and is stored back to keep the loop advancing.
            auto* c = const_cast<fb::Status*>(cursor);
            n = static_cast<std::int32_t>(entry.isc_interprete(buffer.data(), &c));
            cursor = c;
        }
        if (n <= 0) break;
        // The text ends at its zero byte whatever length the library claims.
        std::string part = untilZero(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size()));
        upperFirst(part);
        statusText += part;
        if (statusText.empty() || statusText.back() != '.') statusText += ".";
        statusText += "\r\n";
    }
    return statusText;
}

std::string composeServerMessage(const fb::EntryPoints& entry, const fb::Status* status,
                                 const std::string& namePath) {
    const std::int32_t sqlCode = entry.isc_sqlcode(status);

    char sqlBuffer[1024] = {};
    entry.isc_sql_interprete(static_cast<short>(sqlCode), sqlBuffer, sizeof sqlBuffer);
    std::string sqlText = untilZero(sqlBuffer, sizeof sqlBuffer);
    // The search is for two characters, a backslash and the letter n, not for a line feed. It
    // restarts from the front each time, so a pair formed by an erasure goes too.
    for (std::size_t at; (at = sqlText.find("\\n")) != std::string::npos;) sqlText.erase(at, 2);
    if (!sqlText.empty()) {
        upperFirst(sqlText);
        if (sqlText.back() != '.') sqlText += ".\r\n";
    }
    return namePath + ":\r\n" + text::fromServer(sqlText) + text::fromServer(composeStatusText(entry, status));
}

std::vector<fb::Status> statusCodes(const fb::Status* s) {
    // isc_arg_end 0, gds 1, string 2, cstring 3, number 4, interpreted 5,
    // warning 18, sql_state 19; anything else ends the walk.
    std::vector<fb::Status> codes;
    // Each step skips a whole cluster so that an argument is never taken for a tag: 1, 100, 2, p,
    // 1, 200, 0 yields 100 and 200. The i + 1 bound keeps the argument read inside the vector.
    for (int i = 0; i + 1 < fb::kStatusLength && s[i] != 0;) {
        switch (s[i]) {
            case 1: codes.push_back(s[i + 1]); i += 2; break;
            case 2: case 4: case 5: case 18: case 19: i += 2; break;
            case 3: i += 3; break;
            default: return codes;
        }
    }
    return codes;
}

bool ServerError::hasCode(fb::Status code) const {
    for (fb::Status c : codes_)
        if (c == code) return true;
    return false;
}

std::string reasonOf(const std::exception& e) {
    // The cast gives null for other exceptions; these, and server errors without words, fall back
    // to what().
    const auto* server = dynamic_cast<const ServerError*>(&e);
    return oneLine(server && !server->words().empty() ? server->words() : e.what());
}

ServiceConnection::ServiceConnection(std::string name, fb::ClientLibrary& library, std::string ownerName)
    : name_(std::move(name)), ownerName_(std::move(ownerName)), library_(library) {}

ServiceConnection::~ServiceConnection() {
    if (attached()) {
        // An exception leaving a destructor would end the program, so a failed detach is swallowed
        // here.
        try {
            Detach();
        } catch (...) {
            // Nothing to report to while the connection goes away.
        }
    }
}

void ServiceConnection::setServerName(const std::string& value) {
    // Comes before the attached check, so setting the same name again is accepted even while
    // attached.
    if (value == serverName_) return;
    if (attached()) throw Error(kAttached);
    serverName_ = value;
    // The protocol follows the name: "srv" switches to Tcp and gives "srv:service_mgr", and
    // clearing it goes back to Local and plain "service_mgr".
    if (!serverName_.empty() && protocol_ == Protocol::Local) protocol_ = Protocol::Tcp;
    if (serverName_.empty() && protocol_ == Protocol::Tcp) protocol_ = Protocol::Local;
}

std::string ServiceConnection::serviceName() const {
    return protocol_ == Protocol::Tcp ? serverName_ + ":service_mgr" : "service_mgr";
}

void ServiceConnection::setParams(std::vector<std::string> lines) {
    if (attached()) throw Error(kAttached);
    params_ = std::move(lines);
}

void ServiceConnection::setAttachConfig(const std::string& value) {
    if (attached()) throw Error(kAttached);
    attachConfig_ = value;
}

void ServiceConnection::setActionCode(int code) {
    actionCode_ = code;
    // A new action has new output; with the flag left from the previous one, NextLine and
    // NextBlock would return empty without asking the server.
    atEnd_ = false;
}

const fb::EntryPoints& ServiceConnection::library() {
    // Entry points are fetched on first use and the pointer kept, so constructing a connection
    // does not ask for them.
    if (!entry_) entry_ = &library_.entryPoints();
    return *entry_;
}

void ServiceConnection::raiseServerError(const fb::EntryPoints& entry, const fb::Status* status) {
    const std::int32_t sqlCode = entry.isc_sqlcode(status);
    std::string message = composeServerMessage(entry, status, namePath());
    std::string words = text::fromServer(composeStatusText(entry, status));
    std::vector<fb::Status> codes = statusCodes(status);
    // A failed start or query leaves the attachment alive on the server:
    // detach it before the handle is forgotten, or it stays until we exit.
    if (handle_ != 0 && entry.isc_service_detach) {
        // The detach writes its result here, because status is still read below for the first
        // error code.
        fb::StatusVector quiet{};
        fb::Handle h = handle_;
        entry.isc_service_detach(quiet, &h);
    }
    handle_ = 0;
    throw ServerError(message, sqlCode, status[1], this, std::move(codes), oneLine(words));
}

std::uint32_t ServiceConnection::vaxInteger(const char* p, short length) const {
    // Uses entry_ directly, so library() must have run before, as it does in Query. The low byte
    // comes first: bytes 5, 1 make 261.
    return static_cast<std::uint32_t>(entry_->isc_vax_integer(p, length));
}

void ServiceConnection::Attach() {
    if (attached()) return;

    AttachRequest request;
    for (const std::string& line : params_) {
        // Splits at the first "=" only, so "user_name=a=b" gives the value "a=b"; a line without
        // "=" is all key with an empty value.
        const auto eq = line.find('=');
        const std::string key = line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        if (key == "user_name")
            request.addString(spb::userName, text::toServer(value), "user name");
        else if (key == "password")
            request.addString(spb::password, text::toServer(value), "password");
        else if (key == "connect_timeout")
            request.addInteger(spb::connectTimeout, static_cast<std::uint32_t>(std::stoul(value)));
        else
            throw Error("Unknown service manager parameter \"" + key + "\"");
    }
    if (!attachConfig_.empty()) request.addString(spb::config, attachConfig_, "client configuration");

    const std::string service = text::toServer(serviceName());
    // The call takes the length as an unsigned short, where 65536 would wrap to 0.
    if (service.size() > 0xFFFF) throw Error("The service name is longer than 65535 bytes");

    const fb::EntryPoints& entry = library();
    auto attach = require(entry.isc_service_attach, "isc_service_attach", library_.fileName());

    fb::Status* status = threadStatus();
    // A local handle, copied to handle_ only on success, so after a failed attach raiseServerError
    // finds nothing to detach.
    fb::Handle h = 0;
    if (attach(status, static_cast<unsigned short>(service.size()), service.data(), &h,
               static_cast<unsigned short>(request.bytes().size()), request.bytes().data()) != 0) {
        raiseServerError(entry, status);
    }
    handle_ = h;
}

void ServiceConnection::StartAction(const RequestBuilder& builder) {
    if (!attached()) throw Error(kNotAttached);
    builder();
    if (startRequest_.empty()) throw Error(kStartParamsMissing);
    // Taken out and cleared before the size check and the call, so a request that fails there does
    // not leak its items into the next one.
    const std::string request = startRequest_.bytes();
    startRequest_.clear();
    if (request.size() > 0xFFFF) throw Error("The service request is longer than 65535 bytes");

    const fb::EntryPoints& entry = library();
    auto start = require(entry.isc_service_start, "isc_service_start", library_.fileName());
    fb::Status* status = threadStatus();
    if (start(status, &handle_, nullptr, static_cast<unsigned short>(request.size()), request.data()) != 0)
        raiseServerError(entry, status);

    if (OnTextNotify) {
        // The call that finds the end returns an empty text, and the handler receives it too as
        // its last notification.
        while (!atEnd_) {
            std::string line = NextLine();
            OnTextNotify(*this, line);
        }
    }
}

std::string ServiceConnection::NextLine() {
    if (atEnd_) return {};
    if (actionCode_ == 0) throw Error(kQueryParamsMissing);
    Query(std::string(1, static_cast<char>(info::line)));

    const char* b = output_.get();
    if (static_cast<std::uint8_t>(b[0]) != info::line) throw Error(kUnexpectedOutput);
    // Layout: tag at 0, length at 1 and 2, text from 3, end byte right after the text. The mask
    // keeps the length within 0 to 65535 should the two-byte value come back negative. The longest
    // text that fits is 31996 bytes, its end byte at 31999.
    const std::size_t length = vaxInteger(b + 1, 2) & 0xFFFF;
    // The end byte must lie inside the buffer: a longer length is no answer.
    if (3 + length >= kOutputBufferSize || static_cast<std::uint8_t>(b[3 + length]) != info::end)
        throw Error(kUnexpectedOutput);
    if (length == 0) {
        atEnd_ = true;
        return {};
    }
    atEnd_ = false;
    return text::fromServer(untilZero(b + 3, length));
}

std::string ServiceConnection::NextBlock() {
    if (atEnd_) return {};
    if (actionCode_ == 0) throw Error(kQueryParamsMissing);
    Query(std::string(1, static_cast<char>(info::toEof)));

    const char* b = output_.get();
    if (static_cast<std::uint8_t>(b[0]) != info::toEof) throw Error(kUnexpectedOutput);
    const std::size_t length = vaxInteger(b + 1, 2) & 0xFFFF;
    // A full buffer is marked truncated: the rest comes with the next query.
    if (3 + length >= kOutputBufferSize) throw Error(kUnexpectedOutput);
    const auto mark = static_cast<std::uint8_t>(b[3 + length]);
    if (mark != info::end && mark != info::truncated) throw Error(kUnexpectedOutput);
    if (length == 0) {
        atEnd_ = true;
        return {};
    }
    // Returned unconverted, because a block can stop in the middle of a line; OutputLines converts
    // once the line is whole.
    return std::string(b + 3, length);
}

void ServiceConnection::Query(const std::string& items) {
    if (items.empty()) throw Error(kQueryParamsMissing);
    if (items.size() > 0xFFFF) throw Error("The query items are longer than 65535 bytes");
    // Allocated once and kept for later queries, so pointers from outputBuffer() stay valid while
    // the contents change.
    if (!output_) output_ = std::make_unique<char[]>(kOutputBufferSize);  // zero-filled

    const fb::EntryPoints& entry = library();
    auto query = require(entry.isc_service_query, "isc_service_query", library_.fileName());
    fb::Status* status = threadStatus();
    if (query(status, &handle_, nullptr, 0, nullptr, static_cast<unsigned short>(items.size()), items.data(),
              static_cast<unsigned short>(kOutputBufferSize), output_.get()) != 0)
        raiseServerError(entry, status);
}

std::string ServiceConnection::ReadStringItem(std::size_t& pos) const {
    if (!output_ || pos + 2 > kOutputBufferSize) throw Error(kUnexpectedOutput);
    const std::size_t length = vaxInteger(output_.get() + pos, 2) & 0xFFFF;
    // Checked before pos moves, so a refused item leaves pos unchanged. The item may end exactly
    // at the buffer's end.
    if (pos + 2 + length > kOutputBufferSize) throw Error(kUnexpectedOutput);
    pos += 2;
    if (length == 0) return {};
    std::string value = untilZero(output_.get() + pos, length);
    // Moves by the declared length even if a zero byte cut the text short, or the next item would
    // be read from the wrong place. With pos 10 and length 4 the text is at 12 to 15 and pos ends
    // at 16.
    pos += length;
    return text::fromServer(value);
}

std::int32_t ServiceConnection::ReadIntegerItem(std::size_t& pos) const {
    if (!output_ || pos + 4 > kOutputBufferSize) throw Error(kUnexpectedOutput);
    const auto value = static_cast<std::int32_t>(vaxInteger(output_.get() + pos, 4));
    pos += 4;
    return value;
}

void ServiceConnection::Detach() {
    if (!attached()) return;
    const fb::EntryPoints& entry = library();
    auto detach = require(entry.isc_service_detach, "isc_service_detach", library_.fileName());
    fb::Status* status = threadStatus();
    fb::Handle h = handle_;
    const fb::Status rc = detach(status, &h);
    // Forgotten before the result is checked, so raiseServerError does not detach a second time.
    handle_ = 0;
    if (rc != 0) raiseServerError(entry, status);
}

void OutputLines::add(const std::string& block, const Sink& sink) {
    std::size_t from = 0;
    for (std::size_t lf; (lf = block.find('\n', from)) != std::string::npos; from = lf + 1) {
        // Joins what the last block left over: "ab", LF, "cd" sends "ab " and keeps "cd"; a next
        // block of "e", LF then sends "cde ".
        pending_.append(block, from, lf - from);
        pending_ += ' ';
        sink(text::fromServer(untilZero(pending_.data(), pending_.size())));
        pending_.clear();
    }
    pending_.append(block, from, std::string::npos);
}

void OutputLines::finish(const Sink& sink) {
    // No blank is added here, since this line had no LF; nothing is sent when the output ended
    // with one.
    if (!pending_.empty()) sink(text::fromServer(untilZero(pending_.data(), pending_.size())));
    pending_.clear();
}

}  // namespace dbtool::maintenance
