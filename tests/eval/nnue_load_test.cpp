/*
 * Tests the network loader. Random networks are serialized into byte images, then written to files
 * or passed as bytes. loadFile, parse and loadEmbedded must either accept an image with every
 * tensor byte-exact, or refuse it and leave activeNet pointing where it did. Version-1 files are
 * also checked for how their shorter first-layer rows are spread into the wider in-memory rows.
 * Damaged, truncated and oversized inputs are made by editing good images, so each differs from a
 * valid file in one known way. The clamps on the scale and blend settings and the enable switch
 * are covered too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "eval/eval_fixtures.h"
#include "eval/nnue.h"
#include "eval/nnue_embedded.h"

#if defined(PELGO_TEST_EMBED)
// Bytes and length of the network that make_test_net writes for kEmbedTestSeed, which the build
// links in when PELGO_TEST_EMBED is defined.
extern "C" const unsigned char pelgo_test_net_data[];
extern "C" const std::uint64_t pelgo_test_net_data_size;
#endif

namespace pelgo {
namespace {

using evaltest::tempPath;
using evaltest::writeFile;
using testnet::makeRandomNet;
using testnet::serialize;
using testnet::TestNet;

// Every tensor of the parsed network equals the one the file was written from.
void expectSameTensors(const nnue::Net& net, const TestNet& n) {
  // memcmp runs over sizeof the net's array, so each test vector must hold at least that many
  // bytes; a mismatching tensor fails only its own EXPECT.
  auto same = [](const void* a, const void* b, std::size_t bytes) { return std::memcmp(a, b, bytes) == 0; };
  EXPECT_TRUE(same(net.ftWeights, n.ftW.data(), sizeof net.ftWeights));
  EXPECT_TRUE(same(net.ftBias, n.ftB.data(), sizeof net.ftBias));
  EXPECT_TRUE(same(net.vfWeights, n.vfW.data(), sizeof net.vfWeights));
  EXPECT_TRUE(same(net.vfBias, n.vfB.data(), sizeof net.vfBias));
  EXPECT_TRUE(same(net.l1Weights, n.l1W.data(), sizeof net.l1Weights));
  EXPECT_TRUE(same(net.l1Bias, n.l1B.data(), sizeof net.l1Bias));
  EXPECT_TRUE(same(net.l2Weights, n.l2W.data(), sizeof net.l2Weights));
  EXPECT_TRUE(same(net.l2Bias, n.l2B.data(), sizeof net.l2Bias));
  EXPECT_TRUE(same(net.outWeights, n.outW.data(), sizeof net.outWeights));
  EXPECT_TRUE(same(net.outBias, n.outB.data(), sizeof net.outBias));
}

class NnueLoad : public evaltest::NetStateGuard {};

TEST_F(NnueLoad, Version2FileParsesByteExactly) {
  // The fixed seed makes the net reproducible, and the image must be exactly kFileSizeV2 bytes
  // before loading is tried.
  const TestNet n = makeRandomNet(21, 2, testnet::Profile::Extreme);
  const auto bytes = serialize(n);
  ASSERT_EQ(bytes.size(), nnue::kFileSizeV2);
  const std::string path = tempPath("v2.nnue");
  writeFile(path, bytes);
  ASSERT_TRUE(nnue::loadFile(path));
  ASSERT_NE(nnue::detail::activeNet(), nullptr);
  EXPECT_TRUE(nnue::available());
  EXPECT_TRUE(nnue::enabled());
  expectSameTensors(*nnue::detail::activeNet(), n);
  // The loaded network must start on a 64-byte boundary.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(nnue::detail::activeNet()) % 64, 0u);
}

TEST_F(NnueLoad, Version1FilePlacesFirstLayerHalves) {
  const TestNet n = makeRandomNet(22, 1, testnet::Profile::Extreme);
  const auto bytes = serialize(n);
  ASSERT_EQ(bytes.size(), nnue::kFileSizeV1);
  const std::string path = tempPath("v1.nnue");
  writeFile(path, bytes);
  ASSERT_TRUE(nnue::loadFile(path));
  const nnue::Net& net = *nnue::detail::activeNet();
  expectSameTensors(net, n);  // n's volatile tensors and inputs are zero
  // Spot-check the placement against the raw file: row 3 of bucket 5 starts at
  // 36 + 131072 + 512 + 5 * 8932 + 3 * 512.
  const std::size_t row = 36 + 131072 + 512 + 5 * 8932 + 3 * 512;
  // A version-1 row is 512 bytes but a net row is 768. The first 256 bytes land at columns 0..255
  // and the second 256 at 384..639, while 256..383 and 640..767 stay zero. Here row = 177816.
  for (int j = 0; j < 256; ++j) {
    EXPECT_EQ(net.l1Weights[5][3][j], static_cast<std::int8_t>(bytes[row + j]));
    EXPECT_EQ(net.l1Weights[5][3][384 + j], static_cast<std::int8_t>(bytes[row + 256 + j]));
  }
  for (int j = 256; j < 384; ++j) EXPECT_EQ(net.l1Weights[5][3][j], 0);
  for (int j = 640; j < 768; ++j) EXPECT_EQ(net.l1Weights[5][3][j], 0);
}

// Writes a little-endian 32-bit value into a file image.
void putU32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
  // Byte i takes bits 8i..8i+7, so 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

TEST_F(NnueLoad, DamagedFilesAreRejectedAndTheNetworkStays) {
  const auto good2 = serialize(makeRandomNet(31, 2));
  const auto good1 = serialize(makeRandomNet(32, 1));
  // A good version-2 image is made active first, so every later failure can be checked against
  // this pointer.
  ASSERT_TRUE(nnue::detail::parse(good2.data(), good2.size()));
  const nnue::Net* before = nnue::detail::activeNet();

  struct Damage {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  std::vector<Damage> cases;
  // Each case copies a good image and applies one change to the copy, leaving the base untouched
  // for the next case.
  auto edit = [&](const char* what, const std::vector<unsigned char>& base, auto change) {
    std::vector<unsigned char> b = base;
    change(b);
    cases.push_back({what, b});
  };
  edit("one byte appended", good2, [](auto& b) { b.push_back(0); });
  edit("last byte removed", good2, [](auto& b) { b.pop_back(); });
  edit("version 1 one byte short", good1, [](auto& b) { b.pop_back(); });
  edit("version 1 one byte long", good1, [](auto& b) { b.push_back(7); });
  edit("empty", good2, [](auto& b) { b.clear(); });
  edit("magic only", good2, [](auto& b) { b.resize(8); });
  edit("header only", good2, [](auto& b) { b.resize(44); });
  // Offsets used here: magic in bytes 0..7, version at 8, architecture at 12, and the seven
  // dimension fields of the version-2 header from 16 up to 44.
  edit("wrong magic", good2, [](auto& b) { b[7] = '2'; });
  edit("version 2 with the version 1 architecture", good2, [](auto& b) { putU32(b, 12, nnue::kArchV1); });
  edit("version 1 with the version 2 architecture", good1, [](auto& b) { putU32(b, 12, nnue::kArchV2); });
  edit("version 3", good2, [](auto& b) { putU32(b, 8, 3); });
  // The header is self-consistent, but the body has the other version's length (203076 against
  // 305484 bytes).
  edit("version 1 header on a version 2 body", good2, [](auto& b) {
    putU32(b, 8, 1);
    putU32(b, 12, nnue::kArchV1);
  });
  edit("version 2 header on a version 1 body", good1, [](auto& b) {
    putU32(b, 8, 2);
    putU32(b, 12, nnue::kArchV2);
  });
  for (std::size_t at = 16; at < 44; at += 4)
    edit("a dimension changed", good2, [at](auto& b) { putU32(b, at, 255); });
  edit("huge dimension", good2, [](auto& b) { putU32(b, 20, 0xFFFFFFFFu); });

  for (const Damage& d : cases) {
    // Both entry points, bytes and file, are tried for each case, and neither may replace the
    // active network.
    EXPECT_FALSE(nnue::detail::parse(d.bytes.data(), d.bytes.size())) << d.what;
    EXPECT_EQ(nnue::detail::activeNet(), before) << d.what;
    const std::string path = tempPath("damaged.nnue");
    writeFile(path, d.bytes);
    EXPECT_FALSE(nnue::loadFile(path)) << d.what;
    EXPECT_EQ(nnue::detail::activeNet(), before) << d.what;
  }
  EXPECT_FALSE(nnue::loadFile(tempPath("no_such_file.nnue")));
  EXPECT_FALSE(nnue::loadFile(::testing::TempDir()));  // a directory
  EXPECT_FALSE(nnue::detail::parse(nullptr, 0));
  // A null pointer is refused whether or not a nonzero length comes with it.
  EXPECT_FALSE(nnue::detail::parse(nullptr, good2.size()));
  EXPECT_EQ(nnue::detail::activeNet(), before);
}

// Every header byte is checked: changing any one of them makes the file unreadable.
TEST_F(NnueLoad, EveryHeaderByteMatters) {
  for (int version : {1, 2}) {
    auto bytes = serialize(makeRandomNet(33, version));
    const std::size_t header = version == 2 ? nnue::kHeaderV2 : nnue::kHeaderV1;
    for (std::size_t i = 0; i < header; ++i) {
      // The lowest and highest bit of each header byte are flipped in turn. The second XOR
      // restores the byte, which the successful parse after the loop confirms.
      for (unsigned char flip : {0x01, 0x80}) {
        bytes[i] ^= flip;
        EXPECT_FALSE(nnue::detail::parse(bytes.data(), bytes.size())) << "version " << version << " byte " << i;
        bytes[i] ^= flip;
      }
    }
    EXPECT_TRUE(nnue::detail::parse(bytes.data(), bytes.size()));
  }
}

// Cut at every tensor boundary, one byte either side, and at scattered lengths: only the
// exact length loads. Under the sanitizers this also shows the parser never reads past
// the end.
TEST_F(NnueLoad, EveryTruncationIsRejected) {
  for (int version : {1, 2}) {
    const auto bytes = serialize(makeRandomNet(34, version));
    std::set<std::size_t> cuts;
    for (std::size_t l = 0; l <= 64; ++l) cuts.insert(l);
    const std::size_t header = version == 2 ? 44 : 36;
    // The file layout is rebuilt by hand. Version 2 totals 44 + 131072 + 512 + 69376 + 256 + 8 *
    // (16 * 768 + 740) = 305484 bytes, and version 1 totals 36 + 131072 + 512 + 8 * (16 * 512 +
    // 740) = 203076. The ASSERT below proves this model matches serialize.
    std::size_t at = header + 131072 + 512;
    std::vector<std::size_t> bounds = {header, header + 131072, at};
    if (version == 2) {
      bounds.push_back(at += 69376);
      bounds.push_back(at += 256);
    }
    const std::size_t row = version == 2 ? 768 : 512;
    for (int b = 0; b < 8; ++b) {
      for (int o = 0; o < 16; ++o) bounds.push_back(at += row);
      // In version 1, the point where the last row's two 256-byte halves meet is also a boundary.
      if (version == 1) bounds.push_back(at - 256);
      for (std::size_t size : {64u, 512u, 128u, 32u, 4u}) bounds.push_back(at += size);
    }
    ASSERT_EQ(at, bytes.size());
    for (std::size_t bnd : bounds)
      for (std::size_t d : {bnd - 1, bnd, bnd + 1}) cuts.insert(d);
    testnet::Rng rng{35};
    // Forty seeded cuts anywhere in [0, at] add lengths away from any boundary.
    for (int i = 0; i < 40; ++i) cuts.insert(static_cast<std::size_t>(rng.range(0, static_cast<std::int64_t>(at))));
    for (std::size_t cut : cuts) {
      // bnd + 1 on the final boundary lies past the end and is skipped. Every bound is at least
      // the header size, so bnd - 1 cannot wrap.
      if (cut > bytes.size()) continue;
      std::vector<unsigned char> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_EQ(nnue::detail::parse(part.data(), part.size()), cut == bytes.size())
          << "version " << version << " cut " << cut;
    }
  }
}

TEST_F(NnueLoad, OversizedFileIsRefused) {
  auto bytes = serialize(makeRandomNet(36, 2));
  // Zero padding up to 3 MiB (3145728 bytes) makes the file far longer than any valid image, and
  // loadFile must refuse it without changing the network.
  bytes.resize(3 * 1024 * 1024, 0);
  const std::string path = tempPath("huge.nnue");
  writeFile(path, bytes);
  const nnue::Net* before = nnue::detail::activeNet();
  EXPECT_FALSE(nnue::loadFile(path));
  EXPECT_EQ(nnue::detail::activeNet(), before);
}

TEST_F(NnueLoad, SettingsClamp) {
  // Scale is kept within 10..300 and blend within 0..100, so -7 becomes 10, 1000 becomes 300 and
  // 101 becomes 100.
  const std::pair<int, int> scale[] = {{5, 10}, {10, 10}, {80, 80}, {300, 300}, {1000, 300}, {-7, 10}};
  for (auto [in, stored] : scale) {
    nnue::setScalePercent(in);
    EXPECT_EQ(nnue::scalePercent(), stored) << in;
  }
  const std::pair<int, int> blend[] = {{-1, 0}, {0, 0}, {85, 85}, {100, 100}, {101, 100}};
  for (auto [in, stored] : blend) {
    nnue::setBlendPercent(in);
    EXPECT_EQ(nnue::blendPercent(), stored) << in;
  }
}

TEST_F(NnueLoad, SwitchKeepsTheNetworkLoaded) {
  // With no network, neither available nor enabled holds. Once one is active, setEnabled changes
  // only enabled.
  nnue::detail::setActiveNet(nullptr);
  EXPECT_FALSE(nnue::available());
  EXPECT_FALSE(nnue::enabled());
  activate(makeRandomNet(37, 2));
  nnue::setEnabled(false);
  EXPECT_TRUE(nnue::available());
  EXPECT_FALSE(nnue::enabled());
  nnue::setEnabled(true);
  EXPECT_TRUE(nnue::enabled());
}

// Without a built-in network loading it fails and changes nothing; with one it loads.
TEST_F(NnueLoad, BuiltInNetwork) {
  activate(makeRandomNet(38, 2));
  const nnue::Net* before = nnue::detail::activeNet();
  if (nnue::embedded::size() == 0) {
    EXPECT_FALSE(nnue::loadEmbedded());
    EXPECT_EQ(nnue::detail::activeNet(), before);
  } else {
    // A built-in network must be a full version-2 image, and data() must return the kPelgoNnueData
    // array.
    EXPECT_EQ(nnue::embedded::size(), nnue::kFileSizeV2);
    EXPECT_EQ(nnue::embedded::kPelgoNnueData, nnue::embedded::data());
    ASSERT_TRUE(nnue::loadEmbedded());
    EXPECT_NE(nnue::detail::activeNet(), before);
    EXPECT_TRUE(nnue::available());
    EXPECT_TRUE(nnue::enabled());
    // The file ends with the last bucket's output bias.
    EXPECT_EQ(std::memcmp(&nnue::detail::activeNet()->outBias[7], nnue::embedded::data() + nnue::kFileSizeV2 - 4, 4),
              0);
  }
}

#if defined(PELGO_TEST_EMBED)
// The build compiled a generated network into this test through the same mechanism that
// carries the built-in one.
TEST_F(NnueLoad, EmbeddedBytesMatchTheFile) {
  const auto expected = serialize(makeRandomNet(testnet::kEmbedTestSeed, 2));
  ASSERT_EQ(pelgo_test_net_data_size, expected.size());
  // The linked array must be 64-byte aligned and byte-equal to a net rebuilt from the same seed.
  // Parsing it must then yield that net's tensors.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pelgo_test_net_data) % 64, 0u);
  EXPECT_EQ(std::memcmp(pelgo_test_net_data, expected.data(), expected.size()), 0);
  ASSERT_TRUE(nnue::detail::parse(pelgo_test_net_data, static_cast<std::size_t>(pelgo_test_net_data_size)));
  expectSameTensors(*nnue::detail::activeNet(), makeRandomNet(testnet::kEmbedTestSeed, 2));
}
#endif

}  // namespace
}  // namespace pelgo
