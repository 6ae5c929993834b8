/*
 * Runs two callables on two threads, or one after the other when no thread starts, returning only
 * after both finish.
 */
#include "jet/util/run_both.h"

#include <system_error>
#include <thread>

namespace jet {

void RunBoth(const std::function<void()>& background, const std::function<void()>& foreground) {
  std::thread worker;
  try {
    worker = std::thread(background);
  } catch (const std::system_error&) {
    background();
    foreground();
    return;
  }
  foreground();
  worker.join();
}

}  // namespace jet
