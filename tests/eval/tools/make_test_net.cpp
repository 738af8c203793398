// Writes the network that the eval tests compile into themselves to check the embedding.
#include <cstdio>

#include "eval/net_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto bytes = pelgo::testnet::serialize(pelgo::testnet::makeRandomNet(pelgo::testnet::kEmbedTestSeed, 2));
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
