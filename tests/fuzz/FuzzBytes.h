#pragma once
// Reads a fuzzer's input as small fields. Every read past the end gives zeros
// or empty bytes, so any input is a valid script.
#include <cstddef>
#include <cstdint>
#include <string>

namespace dbtool::fuzz {

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
    explicit Bytes(const std::string& s) : Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()) {}

    bool empty() const { return n_ == 0; }
    std::size_t size() const { return n_; }

    std::uint8_t u8() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    std::uint16_t u16() {
        const std::uint16_t lo = u8();
        return static_cast<std::uint16_t>(lo | (u8() << 8));
    }
    std::int32_t i32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(u8()) << (8 * i);
        return static_cast<std::int32_t>(v);
    }
    // Up to `count` bytes, fewer when the input ends first.
    std::string take(std::size_t count) {
        if (count > n_) count = n_;
        std::string s(reinterpret_cast<const char*>(p_), count);
        p_ += count;
        n_ -= count;
        return s;
    }
    std::string rest() { return take(n_); }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

}  // namespace dbtool::fuzz

#include <cstdio>
#include <cstdlib>

// A property the target holds on every input; a failure aborts, and the
// fuzzer keeps the input that broke it.
#define FUZZ_CHECK(cond)                                                                      \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);    \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)
