#include "framework/allocator_pace.hpp"

#include <dlfcn.h>

#include <cstdint>

namespace framework {
namespace {

constexpr double kLookEveryMilliseconds = 5'000;
constexpr std::uint64_t kKeepFreedNanoseconds = 30'000'000'000;

}  // namespace

bool pace_engine_allocator() {
  // The engine exports these as plain variables; they are read afresh on
  // each of the allocator thread's rounds.
  auto* look_every = static_cast<double*>(::dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"));
  auto* keep_freed = static_cast<std::uint64_t*>(::dlsym(RTLD_DEFAULT, "pas_scavenger_max_epoch_delta"));
  if (look_every == nullptr || keep_freed == nullptr) return false;
  *look_every = kLookEveryMilliseconds;
  *keep_freed = kKeepFreedNanoseconds;
  return true;
}

}  // namespace framework
