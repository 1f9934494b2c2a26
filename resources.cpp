/*
 * Turns the two symbols around the embedded payload into one span, whose length is end minus
 * begin.
 */
#include "resources.h"

extern "C" const unsigned char lumora_payload_begin[];
extern "C" const unsigned char lumora_payload_end[];

namespace lumora {

std::span<const std::byte> EmbeddedPayload() {
    return {reinterpret_cast<const std::byte*>(lumora_payload_begin),
            reinterpret_cast<const std::byte*>(lumora_payload_end)};
}

}  // namespace lumora
