/*
 * Parses the --code-page argument. A plain decimal number that the engine knows is stored;
 * anything else gets a message naming every known code page.
 */
#include "tools/code_page_option.h"

#include <cstdlib>

#include "jet/format/text_codec.h"

namespace mdbmaint {

std::string ParseCodePage(const std::string& text, uint16_t& code_page) {
  char* end = nullptr;
  const unsigned long n = std::strtoul(text.c_str(), &end, 10);
  // strtoul would skip leading spaces and accept a sign, hence the test that the first character
  // is a digit; "1252x" leaves *end short of the terminator and is refused.
  const bool number = !text.empty() && text[0] >= '0' && text[0] <= '9' && *end == '\0';
  if (number && n <= UINT16_MAX && jet::IsKnownCodePage(static_cast<uint16_t>(n))) {
    code_page = static_cast<uint16_t>(n);
    return "";
  }
  std::string known;
  for (uint32_t cp = 1; cp <= UINT16_MAX; ++cp)
    if (jet::IsKnownCodePage(static_cast<uint16_t>(cp))) known += (known.empty() ? "" : ", ") + std::to_string(cp);
  return "--code-page " + text + ": not a code page the engine reads text in (" + known + ")";
}

}  // namespace mdbmaint
