// memset, memcpy and memcmp: no C library is linked, but the compiler calls the first two for
// struct copies and clears, and the core compares with the last.
#include <stddef.h>

void* memset(void* destination, int value, size_t count) {
  unsigned char* out = destination;
  while (count-- > 0) *out++ = (unsigned char)value;
  return destination;
}

void* memcpy(void* destination, const void* source, size_t count) {
  unsigned char* out = destination;
  const unsigned char* in = source;
  while (count-- > 0) *out++ = *in++;
  return destination;
}

int memcmp(const void* left, const void* right, size_t count) {
  const unsigned char* a = left;
  const unsigned char* b = right;
  for (; count > 0; --count, ++a, ++b)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}
