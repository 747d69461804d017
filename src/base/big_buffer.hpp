#pragma once
// Large buffers that are filled from end to end as soon as they exist: the
// bytes of a 100 MB reply as they arrive, the text of its envelope.
//
// Every fresh 4 KiB page costs a fault the first time it is written, and on
// virtual machines a fault costs 10–15 µs: filling 100 MB of new memory then
// takes longer than producing the bytes that go into it. Backed by 2 MiB
// pages, the same buffer takes one fault where it took 512. Huge pages are a
// hint: where the kernel has none (or they are switched off) the buffers work
// the same, only with small pages.
#include <cstddef>
#include <string>

namespace base {

// Buffers smaller than this are left alone: a few faults cost less than the
// system calls, and a huge page would round a small buffer's memory up.
inline constexpr std::size_t kBigBufferBytes = std::size_t{4} << 20;

// A region of at least `n` bytes straight from the kernel, starting on a
// 2 MiB boundary, with huge pages asked for. Its pages are committed only
// as they are written, so room that is never used costs nothing. nullptr
// when the kernel refuses.
void* map_big(std::size_t n);

// Grows or shrinks a region of map_big (or of remap_big) from `old_n` to
// `n` bytes, keeping its bytes. The region may move, to another 2 MiB
// boundary: its huge pages then move whole instead of being split, and no
// byte is copied. nullptr, with the old region left as it was, on failure.
void* remap_big(void* p, std::size_t old_n, std::size_t n);

// Returns a region of map_big or remap_big of `n` bytes to the kernel.
void unmap_big(void* p, std::size_t n);

// Reserves room for exactly `n` bytes in `s` and, for a big buffer, asks
// for huge pages and faults the room in at once: for a text of a size known
// in advance that is written next, whole.
void reserve_for_writing(std::string& s, std::size_t n);

}  // namespace base
