#include "base/big_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; an older kernel refuses it and the pages fault in as written
#endif

namespace base {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

std::uintptr_t page_size() {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

std::uintptr_t round_up(std::uintptr_t n, std::uintptr_t to) { return (n + to - 1) & ~(to - 1); }

// `length` bytes of address space at a 2 MiB boundary: a larger mapping,
// trimmed at both ends.
void* aligned_area(std::size_t length, int protection) {
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (protection == PROT_NONE ? MAP_NORESERVE : 0);
    void* area = ::mmap(nullptr, length + kHugePage, protection, flags, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(area);
    const std::uintptr_t aligned = round_up(start, kHugePage);
    if (aligned > start) ::munmap(area, aligned - start);
    const std::uintptr_t end = start + length + kHugePage;
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* map_big(std::size_t n) {
    const std::size_t length = round_up(n, page_size());
    void* p = aligned_area(length, PROT_READ | PROT_WRITE);
    if (p) ::madvise(p, length, MADV_HUGEPAGE);
    return p;
}

void* remap_big(void* p, std::size_t old_n, std::size_t n) {
    const std::size_t length = round_up(n, page_size());
    // A place to move to, held by a mapping that the move replaces.
    void* to = aligned_area(length, PROT_NONE);
    if (!to) return nullptr;
    void* moved = ::mremap(p, round_up(old_n, page_size()), length, MREMAP_MAYMOVE | MREMAP_FIXED, to);
    if (moved == MAP_FAILED) {
        ::munmap(to, length);
        return nullptr;
    }
    ::madvise(moved, length, MADV_HUGEPAGE);
    return moved;
}

void unmap_big(void* p, std::size_t n) {
    if (p) ::munmap(p, round_up(n, page_size()));
}

void reserve_for_writing(std::string& s, std::size_t n) {
    s.reserve(n);
    if (s.capacity() < kBigBufferBytes) return;
    // The whole pages inside the buffer: its first and last partial pages
    // are the allocator's to share.
    const auto start = reinterpret_cast<std::uintptr_t>(s.data());
    const std::uintptr_t begin = round_up(start, page_size());
    const std::uintptr_t end = (start + s.capacity()) & ~(page_size() - 1);
    if (end <= begin) return;
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace base
