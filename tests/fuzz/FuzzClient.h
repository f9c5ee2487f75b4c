#pragma once
// A Firebird client library whose every answer comes from the fuzzer's input:
// query answers, failures with their status texts, the SQL code and its text.
//
// The input (after the target's own leading bytes) is a list of records, one
// per library call in the order the tool makes them:
//   kind (1 byte), length (2 bytes, little-endian), that many bytes.
// An even kind succeeds: for a query its bytes are the answer written into the
// output buffer (the rest of the buffer keeps what earlier answers left there,
// as with the real library). An odd kind fails the call; its bytes describe the
// failure:
//   first error code (4), SQL code (4), flags (1), SQL text (2-byte length,
//   bytes), then status texts, each: the length fb_interpret returns (4, any
//   value), the text (2-byte length, bytes).
// Flags: bit 0, the SQL text fills its buffer without a terminating zero;
// bit 1, the status texts likewise fill theirs.
// Once the records run out every call succeeds and a query answers the end of
// the output (3e 00 00 01).
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/fbclient/ClientLibrary.h"
#include "tests/fuzz/FuzzBytes.h"

namespace dbtool::fuzz {

class FuzzClient : public fb::ClientLibrary {
public:
    struct Call {
        char kind;  // a(ttach) s(tart) q(uery) d(etach)
        std::string bytes;
        unsigned bufferLength = 0, sendLength = 0;
    };

    // `signedVax`: isc_vax_integer extends the sign of its last byte, as the
    // real one does for a negative value; otherwise it reads unsigned.
    FuzzClient(Bytes& script, bool signedVax, bool withFbInterpret = true)
        : script_(script), signedVax_(signedVax) {
        current() = this;
        entry_.isc_service_attach = &attach;
        entry_.isc_service_detach = &detach;
        entry_.isc_service_start = &start;
        entry_.isc_service_query = &query;
        entry_.isc_vax_integer = &vax;
        entry_.isc_sqlcode = &sqlCode;
        entry_.isc_sql_interprete = &sqlInterprete;
        if (withFbInterpret) entry_.fb_interpret = &interpret;
        entry_.isc_interprete = &oldInterprete;
    }
    ~FuzzClient() override { current() = nullptr; }

    std::string fileName() const override { return "fuzzclient.so"; }
    const fb::EntryPoints& entryPoints() override { return entry_; }

    bool exhausted() const { return script_.empty(); }
    // Called with the request of every start that succeeds, as the server
    // would begin the action.
    std::function<void(const std::string& request)> onStart;
    const std::vector<Call>& calls() const { return calls_; }
    // The last failure: its SQL code, and the lengths fb_interpret returns.
    std::int32_t lastSqlCode() const { return failure_.sqlCode; }
    fb::Status lastFirstCode() const { return failure_.firstCode; }
    const fb::Status* lastStatus() const { return failure_.base; }
    std::vector<std::int32_t> lastTextLengths() const {
        std::vector<std::int32_t> r;
        for (const auto& t : failure_.texts) r.push_back(t.first);
        return r;
    }

private:
    struct Failure {
        fb::Status firstCode = 0;
        std::int32_t sqlCode = 0;
        std::uint8_t flags = 0;
        std::string sqlText;
        std::vector<std::pair<std::int32_t, std::string>> texts;
        const fb::Status* base = nullptr;
    };

    static FuzzClient*& current() {
        static FuzzClient* c = nullptr;
        return c;
    }

    // Takes the next record; true when it fails the call (status filled).
    bool next(fb::Status* status, std::string* answer) {
        if (script_.empty()) {
            if (answer) *answer = std::string("\x3e\0\0\x01", 4);
            return false;
        }
        const std::uint8_t kind = script_.u8();
        const std::string bytes = script_.take(script_.u16());
        Bytes data(bytes);
        if (!(kind & 1)) {
            if (answer) *answer = data.rest();
            return false;
        }
        const std::int32_t firstCode = data.i32();
        failure_ = {};
        failure_.sqlCode = data.i32();
        failure_.flags = data.u8();
        failure_.sqlText = data.take(data.u16());
        // fb_interpret walks the 20-element vector two elements at a time.
        while (!data.empty() && failure_.texts.size() < fb::kStatusLength / 2 - 1) {
            const std::int32_t length = data.i32();
            failure_.texts.emplace_back(length, data.take(data.u16()));
        }
        fail(status, firstCode);
        return true;
    }

    void fail(fb::Status* status, std::int32_t firstCode) {
        std::fill(status, status + fb::kStatusLength, 0);
        status[0] = 1;
        status[1] = firstCode;
        failure_.firstCode = firstCode;
        failure_.base = status;
    }
    static fb::Status result(const fb::Status* status) { return status[1] != 0 ? status[1] : 1; }

    static fb::Status DBTOOL_FB_CALL attach(fb::Status* st, unsigned short n, const char* name, fb::Handle* h,
                                            unsigned short l, const char* spb) {
        FuzzClient& f = *current();
        f.calls_.push_back({'a', std::string(name, n) + "|" + std::string(spb, l)});
        if (f.next(st, nullptr)) return result(st);
        *h = f.nextHandle_++;
        return 0;
    }
    static fb::Status DBTOOL_FB_CALL detach(fb::Status* st, fb::Handle* h) {
        FuzzClient& f = *current();
        f.calls_.push_back({'d', ""});
        if (f.next(st, nullptr)) return result(st);
        *h = 0;
        return 0;
    }
    static fb::Status DBTOOL_FB_CALL start(fb::Status* st, fb::Handle* h, fb::Handle*, unsigned short l,
                                           const char* spb) {
        FuzzClient& f = *current();
        f.calls_.push_back({'s', std::string(spb, l)});
        if (*h == 0) return f.invalidHandle(st);
        if (f.next(st, nullptr)) return result(st);
        if (f.onStart) f.onStart(std::string(spb, l));
        return 0;
    }
    static fb::Status DBTOOL_FB_CALL query(fb::Status* st, fb::Handle* h, fb::Handle*, unsigned short sl,
                                           const char*, unsigned short rl, const char* items,
                                           unsigned short bl, char* buf) {
        FuzzClient& f = *current();
        f.calls_.push_back({'q', std::string(items, rl), bl, sl});
        if (*h == 0) return f.invalidHandle(st);
        std::string answer;
        if (f.next(st, &answer)) return result(st);
        std::memcpy(buf, answer.data(), std::min<std::size_t>(answer.size(), bl));
        return 0;
    }
    fb::Status invalidHandle(fb::Status* st) {
        failure_ = {};
        failure_.sqlCode = -904;
        fail(st, 335544559);  // isc_bad_svc_handle
        return st[1];
    }

    static std::int32_t DBTOOL_FB_CALL vax(const char* p, short length) {
        if (length <= 0 || length > 4) return 0;
        std::uint32_t v = 0;
        for (short i = 0; i < length; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        if (current()->signedVax_ && length < 4 && (static_cast<unsigned char>(p[length - 1]) & 0x80))
            v |= ~0u << (8 * length);
        return static_cast<std::int32_t>(v);
    }
    static std::int32_t DBTOOL_FB_CALL sqlCode(const fb::Status*) { return current()->failure_.sqlCode; }

    // Writes `text` into a buffer of `length` bytes: zero-terminated, or, with
    // `fill`, repeated over the whole buffer with no zero at all.
    static void put(char* buf, std::size_t length, const std::string& text, bool fill) {
        if (length == 0) return;
        if (fill && !text.empty()) {
            const std::size_t n = std::min(text.size(), length);
            std::memcpy(buf, text.data(), n);
            for (std::size_t filled = n; filled < length; filled *= 2)
                std::memcpy(buf + filled, buf, std::min(filled, length - filled));
            return;
        }
        const std::size_t n = std::min(text.size(), length - 1);
        std::memcpy(buf, text.data(), n);
        buf[n] = 0;
    }
    static void DBTOOL_FB_CALL sqlInterprete(short, char* buf, short length) {
        const Failure& f = current()->failure_;
        put(buf, length > 0 ? static_cast<std::size_t>(length) : 0, f.sqlText, f.flags & 1);
    }
    static std::int32_t DBTOOL_FB_CALL interpret(char* buf, unsigned length, const fb::Status** cursor) {
        const Failure& f = current()->failure_;
        if (!f.base || *cursor < f.base || *cursor >= f.base + fb::kStatusLength) return 0;
        const std::size_t index = static_cast<std::size_t>(*cursor - f.base) / 2;
        if (index >= f.texts.size()) return 0;
        put(buf, length, f.texts[index].second, f.flags & 2);
        *cursor += 2;
        return f.texts[index].first;
    }
    // The old call has no buffer length: the caller's buffer holds 20480 bytes.
    static fb::Status DBTOOL_FB_CALL oldInterprete(char* buf, fb::Status** cursor) {
        const fb::Status* c = *cursor;
        const std::int32_t n = interpret(buf, 20480, &c);
        *cursor = const_cast<fb::Status*>(c);
        return n;
    }

    Bytes& script_;
    bool signedVax_;
    fb::EntryPoints entry_;
    std::vector<Call> calls_;
    Failure failure_;
    fb::Handle nextHandle_ = 1;
};

}  // namespace dbtool::fuzz
