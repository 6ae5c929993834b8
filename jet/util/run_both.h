// Two independent pieces of work done at once.
#pragma once

#include <functional>

namespace jet {

// Runs `background` on a thread of its own and `foreground` on this one, and
// returns when both are done. Without a thread to be had (the system refuses
// one), runs them one after the other. Neither may throw.
void RunBoth(const std::function<void()>& background, const std::function<void()>& foreground);

}  // namespace jet
