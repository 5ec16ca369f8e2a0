// memset, memcpy, memcmp and memchr: no C library is linked, but the compiler calls the first two
// for struct copies and clears, the core compares with memcmp and the snapshot stream looks for
// its run marks with memchr. The machine's power-on clears
// and the frame's small clears go through memset: aligned runs are stored by words, four at a
// time where they can, since a byte store costs as much as a word store on every bus of the GBA.
#include <stddef.h>
#include <stdint.h>

void* memset(void* destination, int value, size_t count) {
  unsigned char* out = destination;
  const unsigned char byte = (unsigned char)value;
  while (count > 0 && ((uintptr_t)out & 3) != 0) {
    *out++ = byte;
    --count;
  }
  const uint32_t word = byte * 0x01010101u;
  uint32_t* words = (uint32_t*)out;
  for (; count >= 16; count -= 16, words += 4) {
    words[0] = word;
    words[1] = word;
    words[2] = word;
    words[3] = word;
  }
  for (; count >= 4; count -= 4) *words++ = word;
  out = (unsigned char*)words;
  while (count-- > 0) *out++ = byte;
  return destination;
}

void* memcpy(void* destination, const void* source, size_t count) {
  unsigned char* out = destination;
  const unsigned char* in = source;
  if ((((uintptr_t)out ^ (uintptr_t)in) & 3) == 0) {
    while (count > 0 && ((uintptr_t)out & 3) != 0) {
      *out++ = *in++;
      --count;
    }
    uint32_t* words = (uint32_t*)out;
    const uint32_t* from = (const uint32_t*)in;
    for (; count >= 4; count -= 4) *words++ = *from++;
    out = (unsigned char*)words;
    in = (const unsigned char*)from;
  }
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

void* memchr(const void* bytes, int value, size_t count) {
  const unsigned char* at = bytes;
  const unsigned char wanted = (unsigned char)value;
  for (; count > 0; --count, ++at)
    if (*at == wanted) return (void*)at;
  return NULL;
}
