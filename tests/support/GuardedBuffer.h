#ifndef VR_TINCTOR_TESTS_SUPPORT_GUARDEDBUFFER_H
#define VR_TINCTOR_TESTS_SUPPORT_GUARDEDBUFFER_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace test_support {

// A buffer of `bytes` whose last byte is the last one before a page mapped without access: a
// kernel reading or writing past the end of a row placed at the buffer's end faults.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t bytes)
    {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        pages = (bytes + page - 1) / page + 1;
        void* mapped = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = mapped == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapped);
        if (base != nullptr)
            mprotect(base + (pages - 1) * page, page, PROT_NONE);
        data = base == nullptr ? nullptr : base + (pages - 1) * page - bytes;
        size = pages * page;
    }
    ~GuardedBuffer()
    {
        if (base != nullptr)
            munmap(base, size);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    unsigned char* data;

private:
    unsigned char* base;
    std::size_t pages, size;
};

}  // namespace test_support

#endif
