// The network built into the executable (cmake/embed.cmake compiles the file in).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" const unsigned char pelgo_nnue_data[];
extern "C" const std::uint64_t pelgo_nnue_data_size;

namespace pelgo::nnue::embedded {

// Zero bytes while no trained network is built in.
inline const unsigned char* const kPelgoNnueData = pelgo_nnue_data;
inline const unsigned char* data() { return pelgo_nnue_data; }
inline std::size_t size() { return static_cast<std::size_t>(pelgo_nnue_data_size); }

}  // namespace pelgo::nnue::embedded
