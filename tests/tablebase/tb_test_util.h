// Helpers shared by the tablebase tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "board/board.h"
#include "tablebase/tb_index.h"
#include "tb_writer.h"

namespace pelgo::tbtest {

// A fresh directory under the system temp directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> serial{0};
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("pelgo-tb-" + std::to_string(rd()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string str() const { return path_.string(); }
  std::string file(const std::string& key) const { return tbgen::tablebaseFilePath(str(), key); }

 private:
  std::filesystem::path path_;
};

inline Position fen(const std::string& text) {
  Position p;
  EXPECT_TRUE(p.fromFen(text)) << text;
  return p;
}

// Colours exchanged, board turned through 180 degrees, the other side to move: the
// same position for the tablebase.
inline Position mirrored(const Position& p) {
  Position q = p;
  q.bb[WhiteMan] = tb::reverseBits(p.bb[BlackMan]);
  q.bb[WhiteKing] = tb::reverseBits(p.bb[BlackKing]);
  q.bb[BlackMan] = tb::reverseBits(p.bb[WhiteMan]);
  q.bb[BlackKing] = tb::reverseBits(p.bb[WhiteKing]);
  q.side = static_cast<Color>(p.side ^ 1);
  return q;
}

inline tb::FileId fileOf(const std::string& key) {
  tb::FileId f;
  EXPECT_TRUE(tb::parseFileKey(key, f)) << key;
  return f;
}

inline tb::FileId fileOf(const Position& p) {
  tb::FileId f;
  std::uint64_t ordinal;
  EXPECT_TRUE(tb::mapPositionId(p, f, ordinal));
  return f;
}

inline std::uint64_t ordinalOf(const Position& p) {
  tb::FileId f;
  std::uint64_t ordinal = 0;
  EXPECT_TRUE(tb::mapPositionId(p, f, ordinal));
  return ordinal;
}

// Values to write into files that the tests make up: per file key, ordinal -> value.
struct SparseTables {
  std::map<std::string, std::map<std::uint64_t, std::uint8_t>> files;

  void set(const Position& p, std::uint8_t value) {
    tb::FileId f;
    std::uint64_t ordinal;
    ASSERT_TRUE(tb::mapPositionId(p, f, ordinal));
    files[tb::fileKeyText(f)][ordinal] = value;
  }

  // Places not set hold the no-entry mark in MTW files and draws in WDL files, which
  // cannot hold the mark: there a 3 spoils its whole block (every place in it misses).
  void write(const TempDir& dir) const {
    for (const auto& [key, values] : files) {
      const tb::FileId f = fileOf(key);
      const bool wdl = f.pieces() > 5;
      ASSERT_TRUE(tbgen::writeBytes(
          dir.file(key), tbgen::buildSparseFile(tb::fileSize(f), wdl ? 0 : 3, values, wdl)));
    }
  }
};

}  // namespace pelgo::tbtest
