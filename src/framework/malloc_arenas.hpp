#pragma once
// How many heaps the C library's allocator keeps in this process.
//
// By default every thread that allocates while another holds the heap gets a
// heap of its own, up to eight per core. The quote commands run on a pool of
// threads, a few at a time every few seconds; each one that allocated kept a
// heap whose freed pages stayed with it, some megabytes in all for work that
// takes milliseconds. Two heaps serve that work as fast.

namespace framework {

// Caps the allocator's heaps before the pool's threads start; later threads
// share them. False when the C library refused the setting.
bool limit_malloc_arenas();

}  // namespace framework
