// The embedded payload, generated at build time from the payload file (data/payload.bin unless
// RURARIOR_PAYLOAD names another). kPayloadSize is always that file's length.
#pragma once

#include <cstdint>

extern const unsigned char kPayload[];
extern const std::uint32_t kPayloadSize;
