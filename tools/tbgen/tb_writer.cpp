/*
 * Turns solved value arrays into the tablebase layout. Values are cut into fixed-size blocks, and
 * each block is encoded on its own: the dibit run-length code for WDL, zlib for MTW. assemble
 * places a header and a table of block start offsets before the concatenated blocks.
 * buildSparseFile builds the same layout from a fill value plus a map of exceptions, and
 * writeBytes and tablebaseFilePath put the bytes on disk.
 */
#include "tb_writer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <zlib.h>

#include "tablebase/tb_format.h"

namespace pelgo::tbgen {

namespace {

struct DibitWriter {
  std::vector<std::uint8_t> bytes;
  // Starting at 4 makes the first put open a new byte; four dibits fill a byte, lowest bits first.
  int used = 4;  // dibits used in the last byte

  void put(unsigned d) {
    if (used == 4) {
      bytes.push_back(0);
      used = 0;
    }
    bytes.back() |= static_cast<std::uint8_t>((d & 3) << (2 * used));
    ++used;
  }
};

void putRun(DibitWriter& out, unsigned value, int length) {
  int cls = 3;
  while (cls > 0 && length < tb::kRunClassBase[cls]) --cls;
  const int digits = tb::kRunClassDigits[cls];
  // Only the excess over the class base is written.
  const int extra = length - tb::kRunClassBase[cls];
  // Dibit 3 is the escape, which is why literal values are limited to 0, 1 and 2.
  out.put(3);
  out.put(static_cast<unsigned>(cls));
  // The excess goes out as base-4 digits, most significant first: with two digits, 6 is written as
  // 1 then 2.
  for (int i = digits - 1; i >= 0; --i) out.put(static_cast<unsigned>(extra >> (2 * i)) & 3);
  out.put(value);
}

void putLe(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  // Little-endian, lowest byte first.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> encodeWdlBlock(const std::uint8_t* values, std::size_t count) {
  // The code has no digit for the no-entry mark; such a block is written as one that
  // fails to decode (escape, class 0, digit 0, value 3), so every place in it misses.
  for (std::size_t i = 0; i < count; ++i)
    if (values[i] > tb::kWdlWin) return {0xC3};
  DibitWriter out;
  std::size_t i = 0;
  while (i < count) {
    std::size_t j = i;
    while (j < count && values[j] == values[i]) ++j;
    std::size_t left = j - i;
    // Runs below the shortest class base cost less as literals. Longer runs are cut into pieces of
    // at most kLongestRun, and a remainder shorter than the base is written literally.
    while (left >= static_cast<std::size_t>(tb::kRunClassBase[0])) {
      const int run = static_cast<int>(std::min<std::size_t>(left, tb::kLongestRun));
      putRun(out, values[i], run);
      left -= static_cast<std::size_t>(run);
    }
    for (; left > 0; --left) out.put(values[i]);
    i = j;
  }
  return std::move(out.bytes);
}

std::vector<std::uint8_t> encodeMtwBlock(const std::uint8_t* values, std::size_t count) {
  // A zlib error yields an empty block.
  uLongf size = compressBound(static_cast<uLong>(count));
  std::vector<std::uint8_t> out(size);
  if (compress2(out.data(), &size, values, static_cast<uLong>(count), Z_BEST_COMPRESSION) != Z_OK)
    return {};
  out.resize(size);
  return out;
}

namespace {

std::vector<std::uint8_t> assemble(const std::vector<std::uint32_t>& starts,
                                   const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> file;
  // Header: byte size of the offset table, then byte size of the data part, both as 8 bytes.
  putLe(file, starts.size() * tb::kOffsetBytes, 8);
  putLe(file, data.size(), 8);
  // Offsets count from the start of the data part and are stored in 32 bits, so the data part must
  // stay under 2^32 bytes.
  for (std::uint32_t s : starts) putLe(file, s, 4);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

std::vector<std::uint8_t> encodeBlock(const std::uint8_t* values, std::size_t count, bool wdl) {
  return wdl ? encodeWdlBlock(values, count) : encodeMtwBlock(values, count);
}

}  // namespace

std::vector<std::uint8_t> buildTablebaseFile(const std::vector<std::uint8_t>& values, bool wdl) {
  const std::size_t per = wdl ? tb::kWdlBlockValues : tb::kMtwBlockValues;
  // Ceiling division; only the last block may be short, for example 20000 WDL values give blocks
  // of 8192, 8192 and 3616.
  const std::size_t blocks = (values.size() + per - 1) / per;
  std::vector<std::uint8_t> data;
  std::vector<std::uint32_t> starts;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t begin = b * per;
    const std::size_t count = std::min(per, values.size() - begin);
    starts.push_back(static_cast<std::uint32_t>(data.size()));
    const auto block = encodeBlock(values.data() + begin, count, wdl);
    data.insert(data.end(), block.begin(), block.end());
  }
  return assemble(starts, data);
}

std::vector<std::uint8_t> buildSparseFile(std::uint64_t count, std::uint8_t fill,
                                          const std::map<std::uint64_t, std::uint8_t>& values,
                                          bool wdl) {
  const std::uint64_t per = wdl ? tb::kWdlBlockValues : tb::kMtwBlockValues;
  const std::uint64_t blocks = (count + per - 1) / per;
  const std::vector<std::uint8_t> plain(per, fill);
  // Encoded once and copied for every full block that has no listed ordinal.
  const auto plainBlock = encodeBlock(plain.data(), per, wdl);
  std::vector<std::uint8_t> data;
  std::vector<std::uint32_t> starts;
  std::vector<std::uint8_t> block;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const std::uint64_t begin = b * per;
    const std::uint64_t n = std::min(per, count - begin);
    starts.push_back(static_cast<std::uint32_t>(data.size()));
    auto it = values.lower_bound(begin);
    // A short last block never reuses the full-size plain encoding.
    if (n == per && (it == values.end() || it->first >= begin + per)) {
      data.insert(data.end(), plainBlock.begin(), plainBlock.end());
      continue;
    }
    block.assign(n, fill);
    // Listed ordinals at or beyond count are ignored.
    for (; it != values.end() && it->first < begin + n; ++it) block[it->first - begin] = it->second;
    const auto encoded = encodeBlock(block.data(), n, wdl);
    data.insert(data.end(), encoded.begin(), encoded.end());
  }
  return assemble(starts, data);
}

bool writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  const auto parent = std::filesystem::path(path).parent_path();
  // Directory errors are not checked here; they surface when opening the file fails.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string tablebaseFilePath(const std::string& dir, const std::string& key) {
  // atoi reads the leading digits of the key as the piece count; a key without them counts as 0
  // and goes to MTW.
  const int pieces = std::atoi(key.c_str());
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += pieces > tb::kMaxDistancePieces ? "WDL/" : "MTW/";
  return path + key;
}

}  // namespace pelgo::tbgen
