#pragma once
// The pace at which the engine's memory allocator gives freed memory back to
// the system, in this process.
//
// The allocator (the one the web engine and its script engine share, in the
// UI process and in each web process) hands memory freed for 0.3 s back to
// the system from a thread that wakes every 0.1 s while any is left, and
// only sleeps after 10 s without any. The page works in short bursts every
// few seconds (a poll's reply, a render of the rows that moved), so that
// thread never slept: it woke ten times a second all day, gave back the
// pages a burst had freed, and the next burst took them again, each page
// faulted in and zeroed anew on the page's own thread. Memory freed for
// 30 s goes back instead, looked for every 5 s: a poll reuses what the last
// one freed, and what a closed view leaves goes back within well under a
// minute. Under memory pressure the engine still gives everything back at
// once.

namespace framework {

// Sets that pace for the engine loaded in this process. False when the
// engine here has no such settings (another engine version): it then keeps
// its own pace.
bool pace_engine_allocator();

}  // namespace framework
