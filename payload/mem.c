// memset and memcpy: no C library is linked, but the compiler may still call these two for
// struct copies and clears.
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
