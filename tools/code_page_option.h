// --code-page N of tables, dump and check: Jet 3 text read in code page N.
#pragma once

#include <cstdint>
#include <string>

namespace mdbmaint {

// Empty when `text` names a code page the engine reads text in (stored in
// `code_page`), else what is wrong with it, for a wrong call.
std::string ParseCodePage(const std::string& text, uint16_t& code_page);

}  // namespace mdbmaint
