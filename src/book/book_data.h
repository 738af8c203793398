// The built-in book table: the bytes of data/book/book.bin, compiled into the engine and
// read in place as little-endian 16-byte records sorted by key, then by move code.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace pelgo::bookdata {

struct BookEntry {
  std::uint64_t key;       // Position::hash
  std::uint16_t moveCode;  // moveCode() of the book move
  std::uint16_t weight;
  std::uint32_t zero;
};

// The records are read straight from the file's bytes.
static_assert(std::endian::native == std::endian::little, "book records are little-endian");
static_assert(sizeof(BookEntry) == 16);
static_assert(offsetof(BookEntry, key) == 0);
static_assert(offsetof(BookEntry, moveCode) == 8);
static_assert(offsetof(BookEntry, weight) == 10);
static_assert(offsetof(BookEntry, zero) == 12);
// The embedded bytes start on a 64-byte boundary.
static_assert(alignof(BookEntry) <= 64);

// A view of the embedded records.
struct EntryTable {
  const BookEntry* data;
  const std::uint64_t* byteCount;

  std::size_t size() const { return static_cast<std::size_t>(*byteCount / sizeof(BookEntry)); }
  const BookEntry* begin() const { return data; }
  const BookEntry* end() const { return data + size(); }
  const BookEntry& operator[](std::size_t i) const { return data[i]; }
};

extern const EntryTable kEntries;

}  // namespace pelgo::bookdata
