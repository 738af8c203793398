// Writing tablebase files: the block encoders and the file layout the prober reads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pelgo::tbgen {

// Run-length code of one WDL block (values 0, 1 or 2), digits packed from the lowest
// bits of each byte. A block holding any other value (the no-entry mark 3) cannot be
// coded and becomes a block that fails to decode: all of its places miss.
std::vector<std::uint8_t> encodeWdlBlock(const std::uint8_t* values, std::size_t count);

// One zlib stream of the values.
std::vector<std::uint8_t> encodeMtwBlock(const std::uint8_t* values, std::size_t count);

// A whole file: header, block offsets, blocks of 8192 (WDL) or 2048 (MTW) values.
std::vector<std::uint8_t> buildTablebaseFile(const std::vector<std::uint8_t>& values, bool wdl);

// A file of `count` ordinals holding `fill` everywhere except at the ordinals listed in
// `values`; blocks without listed ordinals are encoded once and repeated, so files of
// billions of ordinals stay small.
std::vector<std::uint8_t> buildSparseFile(std::uint64_t count, std::uint8_t fill,
                                          const std::map<std::uint64_t, std::uint8_t>& values,
                                          bool wdl);

// Writes bytes to path, creating missing directories. False on any I/O error.
bool writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// dir/WDL/key or dir/MTW/key by the piece count in the key.
std::string tablebaseFilePath(const std::string& dir, const std::string& key);

}  // namespace pelgo::tbgen
