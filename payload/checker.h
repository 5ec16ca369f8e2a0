// The header page of the ROM behind the payload.
#ifndef RURARIOR_PAYLOAD_CHECKER_H
#define RURARIOR_PAYLOAD_CHECKER_H

#include "sms_rom.h"

#ifdef __cplusplus
extern "C" {
#endif

// Shows the header, the checksum and the first bytes; problem, when not null, says in red on the
// page's lower rows why the game does not run.
void checkerShow(const SmsRomInfo* info, const char* problem);

#ifdef __cplusplus
}
#endif

#endif
