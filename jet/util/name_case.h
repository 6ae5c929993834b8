// File names compared as Windows compares them: without regard to letter
// case. A Windows program under Wine creates a file with its name spelt as
// the program likes ("KUNDEN.LDB" for "kunden.mdb"), and Wine finds it again
// under any spelling.
#pragma once

#include <string_view>

namespace jet {

// Whether `a` and `b` are the same name in any letter case. UTF-8 names fold
// the letters of Latin-1, Latin Extended-A, Greek and Cyrillic as well as
// ASCII; bytes that are not UTF-8 must match exactly.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace jet
