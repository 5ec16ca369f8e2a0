/* The memory functions a freestanding build calls; compiled so that GCC does not turn the loops
   back into calls to themselves. */
#include <stddef.h>
#include <stdint.h>

void* memcpy(void* to, const void* from, size_t n) {
  uint8_t* d = to;
  const uint8_t* s = from;
  if ((((uintptr_t)d | (uintptr_t)s) & 3) == 0) {
    for (; n >= 4; n -= 4, d += 4, s += 4) *(uint32_t*)d = *(const uint32_t*)s;
  }
  while (n--) *d++ = *s++;
  return to;
}

void* memmove(void* to, const void* from, size_t n) {
  uint8_t* d = to;
  const uint8_t* s = from;
  if (d <= s || d >= s + n) return memcpy(to, from, n);
  while (n--) d[n] = s[n];
  return to;
}

void* memset(void* to, int value, size_t n) {
  uint8_t* d = to;
  const uint32_t word = (uint8_t)value * 0x01010101u;
  while (n && ((uintptr_t)d & 3)) {
    *d++ = (uint8_t)value;
    --n;
  }
  for (; n >= 4; n -= 4, d += 4) *(uint32_t*)d = word;
  while (n--) *d++ = (uint8_t)value;
  return to;
}

int memcmp(const void* a, const void* b, size_t n) {
  const uint8_t* x = a;
  const uint8_t* y = b;
  for (; n; --n, ++x, ++y)
    if (*x != *y) return *x - *y;
  return 0;
}
