/*
 * Converts Jet 3 text between four East Asian double-byte code pages and UTF-16 through iconv,
 * either whole (DecodeMultiByteText, EncodeMultiByteText) or in pieces (MultiByteValidator).
 * Conversions skip iconv for text of ASCII only; otherwise they take this thread's cached
 * converter for the code page's slot and direction, reset before use. Decoding in both forms runs
 * through Convert, whose stop reason and consumed count choose between success, an invalid
 * sequence and a cut character. Error messages name the offending bytes and their offset. The
 * validator keeps a piece's unfinished tail in carry_, so its errors and output match a decode of
 * the whole text.
 */
#include "jet/format/multibyte_code_pages.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

namespace jet {
namespace {

// iconv's names of the code pages, in the order of kCodePages.
constexpr std::array<uint16_t, 4> kCodePages = {932, 936, 949, 950};
constexpr std::array<const char*, 4> kIconvNames = {"CP932", "GBK", "CP949", "BIG5"};
constexpr char kUtf16[] = "UTF-16LE";

// Index into kCodePages, kIconvNames and the converter table, or -1 for any other code page;
// callers test for -1 before using the slot as an index.
int SlotOf(uint16_t code_page) {
  for (size_t i = 0; i < kCodePages.size(); ++i)
    if (kCodePages[i] == code_page) return static_cast<int>(i);
  return -1;
}

// The value iconv_open returns on failure, also used here to mark a converter not yet opened.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Opening a converter costs far more than a cell's text, so each thread
// keeps the ones it opened. The four code pages hold no state between
// characters; a reset before each use is all a converter needs.
class Converters {
 public:
  ~Converters() {
    for (auto& pair : open_)
      for (iconv_t cd : pair)
        if (cd != kNoConverter) iconv_close(cd);
  }
  // to_unicode: from the code page to UTF-16; otherwise back.
  iconv_t Get(int slot, bool to_unicode) {
    iconv_t& cd = open_[static_cast<size_t>(slot)][to_unicode ? 0 : 1];
    // Opened on first use. A failed iconv_open leaves the slot at kNoConverter, so the next call
    // tries again.
    if (cd == kNoConverter) {
      const char* name = kIconvNames[static_cast<size_t>(slot)];
      cd = to_unicode ? iconv_open(kUtf16, name) : iconv_open(name, kUtf16);
    }
    if (cd != kNoConverter) iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return cd;
  }

 private:
  // Every slot starts unopened, so the destructor closes only the converters that were actually
  // opened.
  std::array<std::array<iconv_t, 2>, 4> open_{{{kNoConverter, kNoConverter},
                                                {kNoConverter, kNoConverter},
                                                {kNoConverter, kNoConverter},
                                                {kNoConverter, kNoConverter}}};
};

Converters& ThreadConverters() {
  // One instance per thread, destroyed at thread exit, so no two threads ever share a converter or
  // its state.
  thread_local Converters converters;
  return converters;
}

Status MissingConverter(uint16_t code_page, int slot) {
  return Status::NotSupported("text in code page " + std::to_string(code_page) + ": the system has no converter " +
                              kIconvNames[static_cast<size_t>(slot)] + " (iconv)");
}

std::string Hex(uint8_t b) {
  char s[4];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}

// The bytes an error shows: the one where the bad sequence starts, and the
// next when the first leads a two-byte character.
std::string BadBytes(std::span<const uint8_t> shown) {
  // Precondition: `shown` is not empty. Callers pass one or two bytes.
  std::string s = Hex(shown[0]);
  if (shown.size() > 1) s += " " + Hex(shown[1]);
  return s;
}

Status InvalidSequence(uint16_t code_page, std::span<const uint8_t> shown, uint64_t offset) {
  const bool two = shown.size() > 1;
  return Status::Corruption("text in code page " + std::to_string(code_page) + ": the byte" + (two ? "s " : " ") +
                            BadBytes(shown) + " at offset " + std::to_string(offset) + (two ? " are" : " is") +
                            " no character of that code page");
}

Status CutCharacter(uint16_t code_page, std::span<const uint8_t> rest, uint64_t offset) {
  return Status::Corruption("text in code page " + std::to_string(code_page) + " ends inside a character (byte" +
                            (rest.size() > 1 ? "s " : " ") + BadBytes(rest) + " at offset " + std::to_string(offset) +
                            ")");
}

bool AllAscii(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b < 0x80; });
}

enum class Stop { kEnd, kInvalid, kIncomplete };

// Converts `bytes` to UTF-16, appending to `out` (or discarding it when
// null); `*consumed` tells how far it got before a stop.
Stop Convert(iconv_t cd, std::span<const uint8_t> bytes, std::u16string* out, size_t* consumed) {
  // iconv takes a non-const char** for its input but only reads through it.
  char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes.data()));
  size_t in_left = bytes.size();
  // Output goes through a 512-unit buffer. E2BIG means the buffer filled, so the loop drains it
  // and calls iconv again.
  std::array<char16_t, 512> buffer;
  Stop stop = Stop::kEnd;
  while (in_left > 0) {
    char* o = reinterpret_cast<char*>(buffer.data());
    size_t o_left = sizeof buffer;
    const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    // errno is saved at once because appending to `out` below could change it.
    const int err = errno;
    if (out) {
      // Units converted before any stop are kept, so `out` holds everything up to the failing
      // sequence.
      const size_t units = (sizeof buffer - o_left) / sizeof(char16_t);
      for (size_t i = 0; i < units; ++i) {
        // UTF-16LE in bytes, whatever the machine's order.
        const auto* b = reinterpret_cast<const uint8_t*>(&buffer[i]);
        out->push_back(static_cast<char16_t>(b[0] | (b[1] << 8)));
      }
    }
    // A result other than -1 means the rest of the input converted, leaving in_left at 0 and
    // ending the loop.
    if (r != static_cast<size_t>(-1)) continue;
    if (err == E2BIG) continue;
    // EINVAL means the input ends inside a multibyte sequence. Any other error, such as EILSEQ, is
    // taken as a byte sequence the code page lacks.
    stop = err == EINVAL ? Stop::kIncomplete : Stop::kInvalid;
    break;
  }
  *consumed = bytes.size() - in_left;
  return stop;
}

std::span<const uint8_t> Shown(std::span<const uint8_t> bytes, size_t at) {
  // Shows the next byte too when the bad one is a possible lead byte. For example, bytes {0x41,
  // 0x81, 0x20} failing at 1 show "81 20", while a failing 0x81 as the last byte shows only "81".
  const size_t n = bytes[at] >= 0x80 && at + 1 < bytes.size() ? 2 : 1;
  return bytes.subspan(at, n);
}

}  // namespace

bool IsMultiByteCodePage(uint16_t code_page) { return SlotOf(code_page) >= 0; }

Result<std::u16string> DecodeMultiByteText(std::span<const uint8_t> bytes, uint16_t code_page) {
  const int slot = SlotOf(code_page);
  if (slot < 0) return Status::InvalidArgument("code page " + std::to_string(code_page) + " is not multi-byte");
  std::u16string out;
  // ASCII-only text widens byte for byte to the same UTF-16 units without touching iconv.
  if (AllAscii(bytes)) {
    out.assign(bytes.begin(), bytes.end());
    return out;
  }
  iconv_t cd = ThreadConverters().Get(slot, true);
  if (cd == kNoConverter) return MissingConverter(code_page, slot);
  out.reserve(bytes.size());
  size_t consumed = 0;
  switch (Convert(cd, bytes, &out, &consumed)) {
    case Stop::kEnd: return out;
    // iconv stops at the start of the failing sequence, so `consumed` is both that sequence's
    // offset and the index Shown reads from.
    case Stop::kInvalid: return InvalidSequence(code_page, Shown(bytes, consumed), consumed);
    case Stop::kIncomplete: return CutCharacter(code_page, bytes.subspan(consumed), consumed);
  }
  return out;
}

Result<std::vector<uint8_t>> EncodeMultiByteText(std::u16string_view text, uint16_t code_page) {
  const int slot = SlotOf(code_page);
  if (slot < 0) return Status::InvalidArgument("code page " + std::to_string(code_page) + " is not multi-byte");
  std::vector<uint8_t> out;
  // Every unit below 0x80 is stored as that one byte, so no converter is needed.
  if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) {
    out.assign(text.begin(), text.end());
    return out;
  }
  iconv_t cd = ThreadConverters().Get(slot, false);
  if (cd == kNoConverter) return MissingConverter(code_page, slot);
  std::vector<uint8_t> utf16;
  utf16.reserve(text.size() * 2);
  // The bytes are built as UTF-16LE explicitly, whatever the host's byte order, to match kUtf16.
  for (char16_t c : text) {
    utf16.push_back(static_cast<uint8_t>(c));
    utf16.push_back(static_cast<uint8_t>(c >> 8));
  }
  char* in = reinterpret_cast<char*>(utf16.data());
  size_t in_left = utf16.size();
  std::array<char, 1024> buffer;
  while (in_left > 0) {
    char* o = buffer.data();
    size_t o_left = buffer.size();
    const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    const int err = errno;
    // Output produced before a stop is appended first, so each full buffer (E2BIG) is kept before
    // the next pass.
    out.insert(out.end(), buffer.data(), o);
    if (r != static_cast<size_t>(-1) || err == E2BIG) continue;
    // Index of the failing UTF-16 unit. For a 3-unit text failing on its second unit, utf16 holds
    // 6 bytes and in_left is 4, so at = (6 - 4) / 2 = 1.
    const size_t at = (utf16.size() - in_left) / 2;
    char cp[8];
    std::snprintf(cp, sizeof cp, "%04X", static_cast<unsigned>(at < text.size() ? text[at] : 0));
    return Status::InvalidArgument("the character U+" + std::string(cp) + " cannot be written in code page " +
                                   std::to_string(code_page));
  }
  return out;
}

void MultiByteValidator::Add(std::span<const uint8_t> piece, std::u16string* out) {
  // After the first failure, later pieces are ignored and Finish reports that failure.
  if (!error_.ok() || piece.empty()) return;
  // The fast path needs an empty carry_: a carried lead byte followed by an ASCII byte may form
  // one character, which only the converter can judge.
  if (carry_.empty() && AllAscii(piece)) {
    consumed_ += piece.size();
    if (out) out->append(piece.begin(), piece.end());
    return;
  }
  const int slot = SlotOf(code_page_);
  iconv_t cd = slot < 0 ? kNoConverter : ThreadConverters().Get(slot, true);
  if (cd == kNoConverter) {
    error_ = slot < 0 ? Status::InvalidArgument("code page " + std::to_string(code_page_) + " is not multi-byte")
                      : MissingConverter(code_page_, slot);
    return;
  }
  // The carried bytes go in front of the new piece, so a character cut between pieces converts
  // whole.
  std::vector<uint8_t> joined = std::move(carry_);
  joined.insert(joined.end(), piece.begin(), piece.end());
  carry_.clear();
  size_t consumed = 0;
  switch (Convert(cd, joined, out, &consumed)) {
    case Stop::kEnd:
      consumed_ += joined.size();
      return;
    case Stop::kIncomplete:
      // The rest may be completed by the next piece.
      consumed_ += consumed;
      carry_.assign(joined.begin() + static_cast<std::ptrdiff_t>(consumed), joined.end());
      return;
    case Stop::kInvalid:
      if (joined[consumed] >= 0x80 && consumed + 1 == joined.size()) {
        // A byte no character starts with, at the end of the piece: the
        // message shows the byte after it too, so wait for the next piece.
        consumed_ += consumed;
        carry_.assign(joined.begin() + static_cast<std::ptrdiff_t>(consumed), joined.end());
        pending_invalid_ = true;
        return;
      }
      // The offset counts from the start of the whole text: consumed_ covers earlier pieces and
      // consumed covers this joined buffer.
      error_ = InvalidSequence(code_page_, Shown(joined, consumed), consumed_ + consumed);
      return;
  }
}

Status MultiByteValidator::Finish() const {
  if (!error_.ok()) return error_;
  if (carry_.empty()) return Status::OK();
  // The bad byte ended the whole text, so the message shows it alone, as Shown does in
  // DecodeMultiByteText for a last byte.
  if (pending_invalid_) return InvalidSequence(code_page_, carry_, consumed_);
  return CutCharacter(code_page_, carry_, consumed_);
}

}  // namespace jet
