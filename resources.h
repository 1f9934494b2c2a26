#pragma once
// Data carried inside the executable image.

#include <cstddef>
#include <span>

namespace lumora {

// The product archive, read in place: part of the program image, never copied.
std::span<const std::byte> EmbeddedPayload();

}  // namespace lumora
