// The Master System's sound on the GBA's own four tone channels: the PSG's registers are
// followed as the game writes them (see sound_map.h for how each maps), so no samples are
// made and the cost is a few register writes when a note changes.
#pragma once

#include "psg.h"

namespace sound {

// Master sound on, the four channels mixed to both sides at full volume, every channel silent.
void start();

// Master sound off: the header page is silent.
void off();

// Every channel silent, as the PSG is at power-on.
void silence();

// While muted no channel is heard (the menu's pause, or its Sound set off), though the channels
// still follow every write; unmuted, those the PSG's registers hold are heard again.
void setMuted(bool muted);

// The machine's PSG hook: brings the channel whose register was just written (psg.latched) in
// line with it.
void onPsgWrite(void* user, const sms::Psg& psg);

// Brings every channel in line with the PSG's registers (after a state is loaded).
void follow(const sms::Psg& psg);

}  // namespace sound
