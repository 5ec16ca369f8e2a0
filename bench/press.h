// GBA keys held over a stretch of GBA frames, as the payload's benchmark and capture tools take
// them on their command lines: KEYS@A or KEYS@A-B, the keys U D L R (the pad), A, B, S (Start),
// E (Select), l and r (the shoulder buttons), the frames counted from 1.
#pragma once

#include <cstdlib>
#include <string>

#include "payload_gba.h"

namespace rurarior::gba {

struct Press {
  std::uint32_t keys = 0;
  long from = 0, to = 0;
};

inline bool parsePress(const std::string& text, Press& press) {
  const std::size_t at = text.find('@');
  if (at == std::string::npos) return false;
  for (char key : text.substr(0, at)) {
    switch (key) {
      case 'U':
        press.keys |= kKeyUp;
        break;
      case 'D':
        press.keys |= kKeyDown;
        break;
      case 'L':
        press.keys |= kKeyLeft;
        break;
      case 'R':
        press.keys |= kKeyRight;
        break;
      case 'A':
        press.keys |= kKeyA;
        break;
      case 'B':
        press.keys |= kKeyB;
        break;
      case 'S':
        press.keys |= kKeyStart;
        break;
      case 'E':
        press.keys |= kKeySelect;
        break;
      case 'l':
        press.keys |= kKeyL;
        break;
      case 'r':
        press.keys |= kKeyR;
        break;
      default:
        return false;
    }
  }
  const std::string range = text.substr(at + 1);
  const std::size_t dash = range.find('-');
  press.from = std::atol(range.c_str());
  press.to = dash == std::string::npos ? press.from : std::atol(range.c_str() + dash + 1);
  return press.from > 0 && press.to >= press.from;
}

}  // namespace rurarior::gba
