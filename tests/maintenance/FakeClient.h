#pragma once
// A scripted Firebird client library: records every request the connection
// sends and answers with what the test scripts, including answers no real
// server sends (malformed, truncated, over-long).
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fbclient/ClientLibrary.h"

namespace dbtool::testing {

struct FakeClient {
    static inline FakeClient* current = nullptr;

    struct Call {
        std::string kind;   // attach, start, query, detach
        std::string bytes;  // service name + "|" + request for attach; request; query items
        fb::Handle handle = 0;
    };
    std::vector<Call> calls;
    std::vector<const char*> buffers;  // the output buffer of each query
    std::vector<unsigned> bufferLengths;
    std::vector<unsigned> sendLengths;

    // Answers to queries, in order; none left: the end of the output.
    std::deque<std::string> answers;
    // Answers to the attached-databases query (item 0x32), in order; none
    // left: no database attached.
    std::deque<std::string> attachedAnswers;
    // Called after each call is recorded, before it is answered: a test's
    // stand-in for what the server does to files meanwhile.
    std::function<void(const Call&)> onCall;
    // Per call kind, the status vectors of the next calls; an empty one succeeds.
    std::map<std::string, std::deque<std::vector<fb::Status>>> failures;
    std::map<fb::Status, std::string> texts;    // fb_interpret's text for a code
    std::map<fb::Status, int> sqlCodes;         // by the first error code
    std::map<int, std::string> sqlTexts;        // isc_sql_interprete
    fb::Handle nextHandle = 100;

    FakeClient() { current = this; }
    ~FakeClient() { current = nullptr; }

    std::vector<std::string> kinds() const {
        std::vector<std::string> r;
        for (const auto& c : calls) r.push_back(c.kind);
        return r;
    }
    std::vector<Call> callsOf(const std::string& kind) const {
        std::vector<Call> r;
        for (const auto& c : calls)
            if (c.kind == kind) r.push_back(c);
        return r;
    }
    void fail(const std::string& kind, std::vector<fb::Status> codes) {
        std::vector<fb::Status> v;
        for (auto c : codes) {
            v.push_back(1);  // isc_arg_gds
            v.push_back(c);
        }
        v.push_back(0);  // isc_arg_end
        failures[kind].push_back(v);
    }
    void succeed(const std::string& kind) { failures[kind].push_back({}); }

    static std::string line(const std::string& text) {
        std::string a(1, 62);
        a += static_cast<char>(text.size() & 0xFF);
        a += static_cast<char>((text.size() >> 8) & 0xFF);
        return a + text + '\1';
    }
    static std::string endOfOutput() { return std::string("\x3e\0\0\x01", 4); }
    // An answer to isc_info_svc_to_eof: the output's bytes as the server
    // writes them (lines ending in LF); `more` marks a full buffer.
    static std::string block(const std::string& bytes, bool more = false) {
        std::string a(1, 63);
        a += static_cast<char>(bytes.size() & 0xFF);
        a += static_cast<char>((bytes.size() >> 8) & 0xFF);
        return a + bytes + (more ? "\x02\x01" : "\x01");
    }
    static std::string endOfBlocks() { return std::string("\x3f\0\0\x01", 4); }
    static std::string str(std::uint8_t tag, const std::string& s) {
        std::string a(1, static_cast<char>(tag));
        a += static_cast<char>(s.size() & 0xFF);
        a += static_cast<char>((s.size() >> 8) & 0xFF);
        return a + s;
    }
    static std::string int32(std::uint32_t v) {
        std::string a;
        for (int i = 0; i < 4; ++i) a += static_cast<char>((v >> (8 * i)) & 0xFF);
        return a;
    }
    // The answer to item 0x32: counts, then each database's path.
    static std::string attachedDatabases(const std::vector<std::string>& paths) {
        std::string a = std::string(1, 0x32) + '\x05' + int32(static_cast<std::uint32_t>(paths.size())) + '\x06' +
                        int32(static_cast<std::uint32_t>(paths.size()));
        for (const auto& p : paths) a += str(0x6A, p);
        return a + "\x7f\x01";
    }

    void called() {
        if (onCall) onCall(calls.back());
    }

    // Returns true (and fills the status) when this call is scripted to fail.
    bool failing(const std::string& kind, fb::Status* status) {
        auto& q = failures[kind];
        if (q.empty()) return false;
        auto v = q.front();
        q.pop_front();
        if (v.empty()) return false;
        std::fill(status, status + fb::kStatusLength, 0);
        std::copy(v.begin(), v.end(), status);
        return true;
    }

    static fb::Status DBTOOL_FB_CALL attach(fb::Status* st, unsigned short n, const char* name, fb::Handle* h, unsigned short l,
                             const char* spb) {
        auto* f = current;
        f->calls.push_back({"attach", std::string(name, n) + "|" + std::string(spb, l), 0});
        f->called();
        if (f->failing("attach", st)) return st[1];
        *h = f->nextHandle++;
        st[0] = 1;
        st[1] = 0;
        return 0;
    }
    static fb::Status DBTOOL_FB_CALL detach(fb::Status* st, fb::Handle* h) {
        auto* f = current;
        f->calls.push_back({"detach", "", *h});
        f->called();
        if (f->failing("detach", st)) return st[1];
        *h = 0;
        return 0;
    }
    static fb::Status DBTOOL_FB_CALL start(fb::Status* st, fb::Handle* h, fb::Handle*, unsigned short l, const char* spb) {
        auto* f = current;
        f->calls.push_back({"start", std::string(spb, l), *h});
        f->called();
        if (f->failing("start", st)) return st[1];
        return 0;
    }
    static fb::Status DBTOOL_FB_CALL query(fb::Status* st, fb::Handle* h, fb::Handle*, unsigned short sl, const char*,
                            unsigned short rl, const char* items, unsigned short bl, char* buf) {
        auto* f = current;
        f->calls.push_back({"query", std::string(items, rl), *h});
        f->buffers.push_back(buf);
        f->bufferLengths.push_back(bl);
        f->sendLengths.push_back(sl);
        f->called();
        if (f->failing("query", st)) return st[1];
        if (*h == 0) {
            std::fill(st, st + fb::kStatusLength, 0);
            st[0] = 1;
            st[1] = 335544559;  // invalid service handle
            return st[1];
        }
        std::string a;
        if (rl == 1 && items[0] == 0x32) {
            a = f->attachedAnswers.empty() ? attachedDatabases({}) : f->attachedAnswers.front();
            if (!f->attachedAnswers.empty()) f->attachedAnswers.pop_front();
        } else {
            a = f->answers.empty() ? endOfOutput() : f->answers.front();
            if (!f->answers.empty()) f->answers.pop_front();
        }
        std::memcpy(buf, a.data(), std::min<std::size_t>(a.size(), bl));
        return 0;
    }
    static std::int32_t DBTOOL_FB_CALL vax(const char* p, short length) {
        std::uint32_t v = 0;
        for (short i = 0; i < length; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        return static_cast<std::int32_t>(v);
    }
    static std::int32_t DBTOOL_FB_CALL sqlcode(const fb::Status* st) {
        auto it = current->sqlCodes.find(st[1]);
        return it == current->sqlCodes.end() ? -902 : it->second;
    }
    static void DBTOOL_FB_CALL sqlInterprete(short code, char* buf, short len) {
        auto it = current->sqlTexts.find(code);
        std::string t = it == current->sqlTexts.end() ? "" : it->second;
        std::strncpy(buf, t.c_str(), static_cast<std::size_t>(len));
    }
    static std::int32_t DBTOOL_FB_CALL interpret(char* buf, unsigned len, const fb::Status** cursor) {
        const fb::Status* c = *cursor;
        if (c[0] != 1) return 0;
        std::string t = current->texts.count(c[1]) ? current->texts[c[1]] : "code " + std::to_string(c[1]);
        std::size_t n = std::min<std::size_t>(t.size(), len - 1);
        std::memcpy(buf, t.data(), n);
        buf[n] = 0;
        *cursor = c + 2;
        return static_cast<std::int32_t>(n);
    }
    static fb::Status DBTOOL_FB_CALL oldInterprete(char* buf, fb::Status** cursor) {
        const fb::Status* c = *cursor;
        std::int32_t n = interpret(buf, 20480, &c);
        *cursor = const_cast<fb::Status*>(c);
        return n;
    }
};

class FakeLibrary : public fb::ClientLibrary {
public:
    FakeLibrary() {
        entry.isc_service_attach = &FakeClient::attach;
        entry.isc_service_detach = &FakeClient::detach;
        entry.isc_service_start = &FakeClient::start;
        entry.isc_service_query = &FakeClient::query;
        entry.isc_vax_integer = &FakeClient::vax;
        entry.isc_sqlcode = &FakeClient::sqlcode;
        entry.isc_sql_interprete = &FakeClient::sqlInterprete;
        entry.fb_interpret = &FakeClient::interpret;
        entry.isc_interprete = &FakeClient::oldInterprete;
    }
    std::string fileName() const override { return "fakeclient.so"; }
    const fb::EntryPoints& entryPoints() override {
        ++loads;
        return entry;
    }
    fb::EntryPoints entry;
    int loads = 0;
};

inline std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s += static_cast<char>(x);
    return s;
}

}  // namespace dbtool::testing
