#ifndef TINCTOR_FUZZ_FUZZSUPPORT_H
#define TINCTOR_FUZZ_FUZZSUPPORT_H

// What the fuzz targets share: a reader that turns the fuzzer's bytes into choices (zeros once the
// bytes run out, so every input decodes to something), and the check that stops a run when the
// library breaks one of its promises.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// For the harnesses' own byte loops (filling, comparing): no coverage instrumentation, so that
// their compares neither cost the fuzzer time nor crowd its tables.
#if defined(__has_attribute)
#if __has_attribute(no_sanitize_coverage)
#define TINCTOR_FUZZ_UNTRACED __attribute__((no_sanitize_coverage))
#endif
#endif
#ifndef TINCTOR_FUZZ_UNTRACED
#define TINCTOR_FUZZ_UNTRACED
#endif

namespace tinctor_fuzz {

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t u8()
    {
        if (at_ >= size_)
            return 0;
        return data_[at_++];
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16); }
    std::int32_t i32()
    {
        const std::uint32_t v = u32();
        std::int32_t r;
        std::memcpy(&r, &v, sizeof r);
        return r;
    }
    float rawFloat()
    {
        const std::uint32_t v = u32();
        float f;
        std::memcpy(&f, &v, sizeof f);
        return f;
    }
    // One of the n values of a table, chosen by the next byte.
    template <typename T, std::size_t N>
    T pick(const T (&table)[N])
    {
        return table[u8() % N];
    }

    // The bytes not yet consumed: the pool that pixel and table data are filled from.
    std::vector<std::uint8_t> rest() const
    {
        return std::vector<std::uint8_t>(data_ + (at_ < size_ ? at_ : size_), data_ + size_);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Fills n bytes from the pool, cycling through it (a fixed pattern when it is empty).
TINCTOR_FUZZ_UNTRACED inline void fillFrom(const std::vector<std::uint8_t>& pool, std::size_t& cursor, std::uint8_t* out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (pool.empty()) {
            out[i] = static_cast<std::uint8_t>((cursor++ * 37u) ^ 0x5Au);
        } else {
            out[i] = pool[cursor % pool.size()];
            ++cursor;
        }
    }
}

[[noreturn]] inline void failCheck(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace tinctor_fuzz

// A broken promise: abort, so that the fuzzer records the input (and a replay fails).
#define FUZZ_CHECK(cond)                                               \
    do {                                                               \
        if (!(cond))                                                   \
            ::tinctor_fuzz::failCheck(#cond, __FILE__, __LINE__);      \
    } while (0)

#endif
