#pragma once
// The web-process extension (extension.cpp), built as a module of its own and
// carried inside the executable, which writes it out for the engine to load.

#include <string_view>

namespace framework {

std::string_view page_engine_extension_bytes();

}  // namespace framework
