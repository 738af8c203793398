// Tablebase probes: block reading with a per-thread cache, the raw probe of the stored
// value, and the resolving probe that settles captures and capture threats by a short
// search before it trusts a stored value.
#include "tablebase/orvant_tablebase.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

#include <zlib.h>

#include "board/movegen.h"
#include "platform/regular_file.h"
#include "tablebase/tb_format.h"
#include "tablebase/tb_index.h"

namespace pelgo {

namespace tb {

namespace {

struct DibitReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t next = 0;  // next byte to fetch
  unsigned current = 0;
  int left = 0;          // dibits of current not yet used

  bool read(unsigned& dibit) {
    if (left == 0) {
      if (next >= size) return false;
      current = data[next++];
      left = 4;
    }
    dibit = current & 3;
    current >>= 2;
    --left;
    return true;
  }
};

}  // namespace

std::size_t decodeWdlBlock(const std::uint8_t* data, std::size_t size, std::uint8_t* out) {
  DibitReader in{data, size};
  std::size_t produced = 0;
  while (produced < kWdlBlockValues) {
    unsigned symbol;
    if (!in.read(symbol)) break;  // the input may end between tokens
    if (symbol < 3) {
      out[produced++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    unsigned runClass;
    if (!in.read(runClass)) return 0;
    std::uint64_t digits = 0;
    for (int i = 0; i < kRunClassDigits[runClass]; ++i) {
      unsigned d;
      if (!in.read(d)) return 0;
      digits = digits * 4 + d;
    }
    unsigned value;
    if (!in.read(value) || value == 3) return 0;
    const std::uint64_t run = std::min<std::uint64_t>(kRunClassBase[runClass] + digits,
                                                      kWdlBlockValues - produced);
    std::fill_n(out + produced, run, static_cast<std::uint8_t>(value));
    produced += run;
  }
  return produced;
}

}  // namespace tb

namespace {

constexpr int kCacheSlots = 64;
constexpr std::uint64_t kEmptySlot = ~std::uint64_t(0);
constexpr std::uint64_t kSlotMix = 0x9e3779b97f4a7c15ull;

// A damaged offset table can describe a block of up to 4 GiB. No WDL decode reads more
// than (8192 + 8) / 4 bytes (every token but the last yields at least one value per
// digit it uses), so a longer block is read only as far as the decoder can go. A zlib
// stream of 2048 bytes is at most a few bytes longer than its input, so an MTW block far
// beyond that is damaged and is not read at all.
constexpr std::size_t kWdlReadLimit = 4096;
constexpr std::size_t kMtwBlockLimit = 8192;

struct CachedBlock {
  std::string path;
  std::uint64_t block = kEmptySlot;
  bool wdl = false;
  std::vector<std::uint8_t> values;
};

class FileHandle {
 public:
  explicit FileHandle(const std::string& path) : f_(openRegularFile(path)) {}
  ~FileHandle() {
    if (f_) std::fclose(f_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool open() const { return f_ != nullptr; }

  bool size(std::uint64_t& out) {
    if (!seek(0, SEEK_END)) return false;
#ifdef _WIN32
    const long long end = _ftelli64(f_);
#else
    const off_t end = ftello(f_);
#endif
    if (end < 0) return false;
    out = static_cast<std::uint64_t>(end);
    return true;
  }

  // Reads exactly count bytes at offset; offsets beyond the signed file range fail.
  bool readAt(std::uint64_t offset, void* dst, std::size_t count) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    if (!seek(static_cast<std::int64_t>(offset), SEEK_SET)) return false;
    return std::fread(dst, 1, count, f_) == count;
  }

 private:
  bool seek(std::int64_t offset, int whence) {
#ifdef _WIN32
    return _fseeki64(f_, offset, whence) == 0;
#else
    return fseeko(f_, static_cast<off_t>(offset), whence) == 0;
#endif
  }

  std::FILE* f_;
};

std::uint64_t readLe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint32_t readLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// Loads and decodes block `block` of the file. Returns the number of values, 0 when
// the file or the block is unusable.
std::size_t loadBlock(const std::string& path, bool wdl, std::uint64_t block,
                      std::vector<std::uint8_t>& raw, std::uint8_t* values) {
  FileHandle file(path);
  if (!file.open()) return 0;
  std::uint64_t fileBytes;
  if (!file.size(fileBytes)) return 0;

  std::uint8_t header[tb::kHeaderBytes];
  if (!file.readAt(0, header, sizeof header)) return 0;
  const std::uint64_t indexBytes = readLe64(header);
  const std::uint64_t dataBytes = readLe64(header + 8);
  const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (indexBytes == 0 || indexBytes % tb::kOffsetBytes != 0) return 0;
  if (indexBytes > kMax - tb::kHeaderBytes || dataBytes > kMax - tb::kHeaderBytes - indexBytes)
    return 0;

  const std::uint64_t blocks = indexBytes / tb::kOffsetBytes;
  if (block >= blocks) return 0;

  std::uint8_t entry[2 * tb::kOffsetBytes];
  const bool last = block + 1 == blocks;
  if (!file.readAt(tb::kHeaderBytes + tb::kOffsetBytes * block, entry, last ? 4 : 8)) return 0;
  const std::uint64_t start = readLe32(entry);
  std::uint64_t end;
  if (last) {
    if (dataBytes >> 32) return 0;
    end = dataBytes;
  } else {
    end = readLe32(entry + 4);
  }
  if (end < start || end > dataBytes) return 0;

  // The whole block must be in the file even when only its head is read.
  const std::uint64_t dataStart = tb::kHeaderBytes + indexBytes;
  if (dataStart + end > fileBytes) return 0;
  const std::uint64_t length = end - start;
  if (length == 0) return 0;  // decodes to nothing in either kind
  if (!wdl && length > kMtwBlockLimit) return 0;
  const std::size_t readBytes =
      static_cast<std::size_t>(wdl ? std::min<std::uint64_t>(length, kWdlReadLimit) : length);
  raw.resize(readBytes);
  if (!file.readAt(dataStart + start, raw.data(), readBytes)) return 0;

  if (wdl) return tb::decodeWdlBlock(raw.data(), readBytes, values);

  std::fill_n(values, tb::kMtwBlockValues, std::uint8_t(0));
  uLongf produced = tb::kMtwBlockValues;
  if (uncompress(values, &produced, raw.data(), static_cast<uLong>(readBytes)) != Z_OK) return 0;
  return produced;
}

bool readValue(const std::string& path, bool wdl, std::uint64_t ordinal, std::uint8_t& value) {
  thread_local std::array<CachedBlock, kCacheSlots> cache;
  thread_local std::vector<std::uint8_t> raw;

  const std::uint64_t blockValues = wdl ? tb::kWdlBlockValues : tb::kMtwBlockValues;
  const std::uint64_t block = ordinal / blockValues;
  const std::uint64_t place = ordinal % blockValues;
  const std::uint64_t h = std::hash<std::string>{}(path);
  CachedBlock& slot = cache[(h ^ (block * kSlotMix)) & (kCacheSlots - 1)];

  if (slot.block == block && slot.wdl == wdl && slot.path == path) {
    if (place >= slot.values.size()) return false;
    value = slot.values[place];
    return true;
  }

  std::uint8_t decoded[tb::kWdlBlockValues];
  const std::size_t count = loadBlock(path, wdl, block, raw, decoded);
  if (place >= count) return false;  // a failed or short block leaves the slot as it was
  slot.path = path;
  slot.block = block;
  slot.wdl = wdl;
  slot.values.assign(decoded, decoded + count);
  value = slot.values[place];
  return true;
}

int pieceCount(const Position& pos) {
  return std::popcount(pos.bb[WhiteMan]) + std::popcount(pos.bb[WhiteKing]) +
         std::popcount(pos.bb[BlackMan]) + std::popcount(pos.bb[BlackKing]);
}

constexpr const char* kTerminalLabel = "terminal";
constexpr const char* kCaptureLabel = "capture-resolved";
constexpr const char* kQuietLabel = "quiet-resolved";

bool answer(TablebaseHit& hit, int result, int value, bool exact, int pieces, const char* label) {
  hit.result = static_cast<std::int8_t>(result);
  hit.value = static_cast<std::uint8_t>(value);
  hit.hasDistance = exact;
  hit.pieces = pieces;
  hit.ordinal = 0;
  hit.file = label;
  return true;
}

bool probeResolved(const std::string& path, const Position& pos, TablebaseHit& hit, int depth);

// The side to move must capture: the position is worth the best of its captures.
bool resolveCaptures(const std::string& path, const Position& pos, TablebaseHit& hit, int depth,
                     int pieces) {
  Position work = pos;
  MoveList moves;
  generateLegalMoves(work, moves);
  if (moves.count == 0 || moves.moves[0].capCount == 0) return false;

  const bool distances = pieces <= tb::kMaxDistancePieces;
  auto winWithoutDistance = [&] {
    return answer(hit, 1, distances ? 0 : tb::kWdlWin, false, pieces, kCaptureLabel);
  };

  bool failed = false, winFound = false, drawFound = false, exact = true;
  int bestWin = 0, worstLoss = 0;
  for (int i = 0; i < moves.count; ++i) {
    Position child = pos;
    child.make(moves.moves[i]);
    TablebaseHit reply;
    if (!probeResolved(path, child, reply, depth)) {
      // A quicker win may hide behind the miss, so a known distance is no longer exact.
      if (winFound) return winWithoutDistance();
      failed = true;
      continue;
    }
    const int d = std::min(reply.value + 1, 255);
    if (!reply.hasDistance) exact = false;
    if (reply.result < 0) {
      if (!distances || failed || !reply.hasDistance) return winWithoutDistance();
      bestWin = winFound ? std::min(bestWin, d) : d;
      winFound = true;
    } else if (reply.result == 0) {
      drawFound = true;
    } else {
      worstLoss = std::max(worstLoss, d);  // the defender takes the slowest loss
    }
  }

  if (failed) return false;
  if (winFound) return answer(hit, 1, distances ? bestWin : tb::kWdlWin, distances && exact, pieces, kCaptureLabel);
  if (drawFound) return answer(hit, 0, tb::kDrawValue, false, pieces, kCaptureLabel);
  return answer(hit, -1, distances ? worstLoss : tb::kWdlLoss, distances && exact, pieces, kCaptureLabel);
}

// Six or seven pieces, no capture for the side to move but one for its opponent: the
// stored value would assume the opponent's capture, so look one quiet move ahead.
bool resolveQuiet(const std::string& path, const Position& pos, TablebaseHit& hit, int depth,
                  int pieces) {
  if (depth == 0) return false;
  Position work = pos;
  MoveList moves;
  generateLegalMoves(work, moves);
  if (moves.count == 0 || moves.moves[0].capCount != 0) return false;

  bool failed = false, drawFound = false;
  for (int i = 0; i < moves.count; ++i) {
    Position child = pos;
    child.make(moves.moves[i]);
    TablebaseHit reply;
    if (!probeResolved(path, child, reply, depth - 1)) {
      failed = true;
      continue;
    }
    if (reply.result < 0) return answer(hit, 1, tb::kWdlWin, false, pieces, kQuietLabel);
    if (reply.result == 0) drawFound = true;
  }
  if (failed) return false;
  if (drawFound) return answer(hit, 0, tb::kDrawValue, false, pieces, kQuietLabel);
  return answer(hit, -1, tb::kWdlLoss, false, pieces, kQuietLabel);
}

enum class RawLookup { Hit, NoEntry, Miss };

// The stored value of the position, written to hit only on a Hit. NoEntry: its file holds
// the mark 3, which in a distance file is also the true value of a position lost in two
// plies; mapping then names its file and place.
RawLookup rawLookup(const std::string& path, const Position& pos, TablebaseHit& hit, tb::Mapping& mapping) {
  tb::ensureCountTable();
  if (!tb::mapPosition(pos, mapping)) return RawLookup::Miss;

  const bool wdl = mapping.pieces > tb::kMaxDistancePieces;
  thread_local std::string full;
  full = path;
  if (!full.empty() && full.back() != '/' && full.back() != '\\') full += '/';
  full += wdl ? "WDL/" : "MTW/";
  full += mapping.key;

  std::uint8_t value;
  if (!readValue(full, wdl, mapping.ordinal, value)) return RawLookup::Miss;

  if (value == tb::kNoEntry) return RawLookup::NoEntry;
  hit.result = static_cast<std::int8_t>(value == 0 ? 0 : (value & 1) ? -1 : 1);
  hit.value = value;
  hit.hasDistance = !wdl;
  hit.pieces = mapping.pieces;
  hit.ordinal = mapping.ordinal;
  hit.file = mapping.key;
  return RawLookup::Hit;
}

// A distance file cannot tell "no entry" from "lost in two plies": both are stored as 3.
// The position is taken as lost in two plies only when every move is confirmed to hand
// the opponent a win with its next move.
bool settleStoredThree(const std::string& path, const Position& pos, const tb::Mapping& mapping,
                       TablebaseHit& hit, int depth) {
  if (depth == 0) return false;
  Position work = pos;
  MoveList moves;
  generateLegalMoves(work, moves);
  if (moves.count == 0) return false;
  for (int i = 0; i < moves.count; ++i) {
    Position child = pos;
    child.make(moves.moves[i]);
    TablebaseHit reply;
    if (!probeResolved(path, child, reply, depth - 1)) return false;
    if (reply.result <= 0 || !reply.hasDistance || reply.value != 2) return false;
  }
  hit.result = -1;
  hit.value = tb::kNoEntry;
  hit.hasDistance = true;
  hit.pieces = mapping.pieces;
  hit.ordinal = mapping.ordinal;
  hit.file = mapping.key;
  return true;
}

bool probeResolved(const std::string& path, const Position& pos, TablebaseHit& hit, int depth) {
  const int pieces = pieceCount(pos);
  if (pieces > tb::kMaxPieces) return false;
  if (pieces <= 1) {
    if (hasAnyCapture(pos) || hasAnyQuiet(pos)) return false;
    return answer(hit, -1, tb::kWdlLoss, true, pieces, kTerminalLabel);
  }
  if (hasAnyCapture(pos)) return resolveCaptures(path, pos, hit, depth, pieces);
  if (!hasAnyQuiet(pos))
    return answer(hit, -1, tb::kWdlLoss, pieces <= tb::kMaxDistancePieces, pieces, kTerminalLabel);
  if (pieces <= tb::kMaxDistancePieces) {
    tb::Mapping mapping;
    switch (rawLookup(path, pos, hit, mapping)) {
      case RawLookup::Hit:
        return true;
      case RawLookup::NoEntry:
        return settleStoredThree(path, pos, mapping, hit, depth);
      case RawLookup::Miss:
        return false;
    }
  }

  Position other = pos;
  other.side = static_cast<Color>(pos.side ^ 1);
  if (!hasAnyCapture(other)) return probeOrvantTablebaseRaw(path, pos, hit);
  return resolveQuiet(path, pos, hit, depth, pieces);
}

}  // namespace

bool probeOrvantTablebaseRaw(const std::string& path, const Position& pos, TablebaseHit& hit) {
  tb::Mapping mapping;
  return rawLookup(path, pos, hit, mapping) == RawLookup::Hit;
}

bool probeOrvantTablebase(const std::string& path, const Position& pos, TablebaseHit& hit) {
  return probeResolved(path, pos, hit, 1);
}

bool orvantTablebaseRootFileKeys(const Position& pos, std::array<std::string, 2>& keys) {
  keys[0].clear();
  keys[1].clear();
  tb::ensureCountTable();
  tb::Mapping own, turned;
  if (!tb::mapPosition(pos, own) || own.pieces < 6) return false;
  Position copy = pos;
  for (Bitboard& b : copy.bb) b = tb::reverseBits(b);
  if (!tb::mapPosition(copy, turned)) return false;
  keys[0] = own.key;
  keys[1] = turned.key;
  return true;
}

}  // namespace pelgo
