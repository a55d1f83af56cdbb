#pragma once
// The real built-in context (configuration and permission table) with a
// small file store, for tests of the desktop layer.

#include "app_config/context.hpp"
#include "app_config/settings.hpp"

namespace testing_support {

inline framework::Context test_context(app_config::Settings settings = {}) {
  return app_config::build_app_context(app_config::EmbeddedAssets{}, settings);
}

}  // namespace testing_support
