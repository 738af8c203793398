// Layout of tablebase files, shared by the prober and the tools that write the files.
//
// Both kinds of file: a 16-byte header of two little-endian 64-bit sizes (the block
// offset table, the data area), the table of 32-bit block starts counted from the start
// of the data area, then the data area. Each block runs to the next block's start; the
// last one to the end of the data area.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelgo::tb {

constexpr std::uint64_t kHeaderBytes = 16;
constexpr std::uint64_t kOffsetBytes = 4;

// Values per block. MTW blocks are zlib streams of one byte per value; WDL blocks are a
// run-length code of 2-bit digits.
constexpr std::uint64_t kWdlBlockValues = 8192;
constexpr std::uint64_t kMtwBlockValues = 2048;

// Positions with more pieces than this live in WDL files.
constexpr int kMaxDistancePieces = 5;

// Stored values. WDL: draw, loss, win for the side to move. MTW: 0 draw, otherwise 1
// plus the plies to the end of the game (odd: the side to move loses). 3 marks a
// position without an entry in either kind.
constexpr std::uint8_t kDrawValue = 0;
constexpr std::uint8_t kWdlLoss = 1;
constexpr std::uint8_t kWdlWin = 2;
constexpr std::uint8_t kNoEntry = 3;

// WDL run classes: number of length digits and the shortest run of each class.
constexpr int kRunClassDigits[4] = {1, 2, 3, 6};
constexpr int kRunClassBase[4] = {5, 9, 25, 89};
constexpr int kLongestRun = 89 + 4095;

// Decodes one WDL block into out (room for kWdlBlockValues values). Returns the number
// of values, 0 for a bad block.
std::size_t decodeWdlBlock(const std::uint8_t* data, std::size_t size, std::uint8_t* out);

}  // namespace pelgo::tb
