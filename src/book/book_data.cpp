// The link between the embedded book bytes and the table view.
#include "book/book_data.h"

// Defined by the generated assembly that carries data/book/book.bin.
extern "C" const pelgo::bookdata::BookEntry pelgo_book_data[];
extern "C" const std::uint64_t pelgo_book_data_size;

namespace pelgo::bookdata {

constinit const EntryTable kEntries{pelgo_book_data, &pelgo_book_data_size};

}  // namespace pelgo::bookdata
