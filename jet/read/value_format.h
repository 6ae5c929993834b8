// Text forms of values shared by the dump and the check's messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/format/value.h"

namespace jet {

// "1996-07-04T00:00:00", with ".fff" (trailing zeros dropped) only when the
// time has a fraction of a second.
std::string FormatDateTime(const DateTime& d);
// "-12.3400": always four decimals.
std::string FormatCurrency(const Currency& c);
// Exact, with `scale` decimals.
std::string FormatDecimal(const Decimal& d);
// "{6F9619FF-8B86-D011-B42D-00C04FC964FF}": the first three groups are stored
// little endian.
std::string FormatGuid(const Guid& g);
std::string Base64(const std::vector<uint8_t>& data);
// Base64 of bytes that arrive in pieces: the text Add() and Finish() append
// together is Base64 of all the pieces joined (up to two bytes wait for the
// next piece to make a group of three).
class Base64Stream {
 public:
  void Add(std::span<const uint8_t> piece, std::string& out);
  void Finish(std::string& out);

 private:
  uint8_t held_bytes_[3] = {0, 0, 0};
  size_t held_ = 0;
};
// Shortest text that reads back to the same value.
std::string FormatDouble(double d);
std::string FormatSingle(float f);

}  // namespace jet
