#pragma once
// The extra field of a ZIP record that splits a deflated entry into pieces
// (an ID APPNOTE does not list), shared by the reader (installer/zipreader)
// and the payload maker (tools/payload_pack): the entry's data is one
// deflate stream, but every piece of `piece size` uncompressed bytes starts
// a block on a byte boundary and refers to nothing before it, so each can be
// inflated on its own. Every piece but the last ends with an empty stored
// block and leaves the last-block bit clear. Other readers skip the field.
//
//   u32 piece size, then for each piece the u32 length of its compressed data
//
// An entry whose field does not fit it exactly (the lengths summing to the
// compressed size, one length per piece, a piece size within bounds) is
// read whole, as if it had none. Nothing here but the constants: the maker
// is built without the engine.

#include <cstdint>

namespace lumora::zip {

inline constexpr uint16_t kPieceFieldId = 0x4d4c;
inline constexpr uint32_t kMinPieceSize = uint32_t{64} << 10;
inline constexpr uint32_t kMaxPieceSize = uint32_t{1} << 30;

}  // namespace lumora::zip
