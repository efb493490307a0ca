// The main loop's wake-up: the transfer engine and the jobs signal it when something the loop looks at
// has changed (a transfer progressed or ended, a job ended), so the loop sleeps instead of polling.
#pragma once

namespace platform {

// A descriptor that is readable while a wake-up is pending; -1 when none could be made.
int WakeDescriptor();
// Signals the loop; safe from any thread.
void WakeUp();
// Takes the pending wake-ups, so the descriptor sleeps again until the next one.
void TakeWakeUps();

}  // namespace platform
