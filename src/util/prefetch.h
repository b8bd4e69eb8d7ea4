// A hint to fetch memory into the cache ahead of its use.
#pragma once

namespace tallyweb {

// Asks the processor to bring the cache line holding `p` near. Only a hint:
// it reads nothing and changes nothing, and `p` need not be valid. Written as
// an instruction of its own on x86, where GCC drops __builtin_prefetch from
// branches whose only effect is the hint.
inline void prefetch(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

}  // namespace tallyweb
