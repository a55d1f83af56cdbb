/*
 * Caps the process's malloc arenas through glibc's mallopt.
 */
#include "framework/malloc_arenas.hpp"

#include <malloc.h>

namespace framework {
namespace {

constexpr int kMaxArenas = 2;

}  // namespace

// mallopt returns 1 on success, not 0.
bool limit_malloc_arenas() { return ::mallopt(M_ARENA_MAX, kMaxArenas) == 1; }

}  // namespace framework
