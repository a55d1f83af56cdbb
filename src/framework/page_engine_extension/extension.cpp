// Loaded by the engine into each of the page's web processes before the page
// starts: it sets the allocator's pace there (framework/allocator_pace.hpp),
// and does nothing else.

#include "framework/allocator_pace.hpp"

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize(void* /*extension*/) {
  framework::pace_engine_allocator();
}
