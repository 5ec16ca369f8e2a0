// The header page of the ROM behind the payload.
#pragma once

#include <stdint.h>

// Whether anything at rom looks like a ROM: its first bytes are not what an empty cartridge
// shows, or a header is there.
bool checkerRomPresent(const uint8_t* rom);

// Shows the header, the checksum and the first bytes of the ROM at rom; problem, when not null,
// says in red on the page's lower rows why the game does not run.
void checkerShow(const uint8_t* rom, const char* problem);
