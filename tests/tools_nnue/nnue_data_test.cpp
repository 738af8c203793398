// The training-data tool: the record layout the trainer depends on, the game-end rules of
// the self-play games and a short self-play run end to end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "eval/nnue.h"
#include "selfplay.h"
#include "training_record.h"

namespace pelgo::nnuedata {
namespace {

Position fen(const std::string& text) {
  Position p;
  EXPECT_TRUE(p.fromFen(text)) << text;
  return p;
}

std::set<int> bitsOf(const std::uint8_t* bits, int n) {
  std::set<int> out;
  for (int i = 0; i < n; ++i)
    if (testBit(bits, i)) out.insert(i);
  return out;
}

TEST(TrainingRecord, StartPositionFeaturesInBothViews) {
  TrainingRecord rec;
  encodePosition(Position::initial(), rec);
  std::set<int> own;
  for (int s = 40; s < 56; ++s) own.insert(s);         // own men, kind 0, ranks 2 and 3
  for (int s = 8; s < 24; ++s) own.insert(128 + s);    // enemy men, kind 2, ranks 6 and 7
  // The start position is its own mirror image, so black sees exactly what white sees.
  EXPECT_EQ(bitsOf(rec.pieceWhite, 256), own);
  EXPECT_EQ(bitsOf(rec.pieceBlack, 256), own);
  // One white man on a2 and one black man on h7: the views differ.
  TrainingRecord two;
  encodePosition(fen("8/7p/8/8/8/8/P7/8 w 0 0"), two);
  EXPECT_EQ(bitsOf(two.pieceWhite, 256), (std::set<int>{48, 128 + 15}));
  EXPECT_EQ(bitsOf(two.pieceBlack, 256), (std::set<int>{15 ^ 56, 128 + (48 ^ 56)}));
  const std::set<int> vol{261, 263, 267};
  EXPECT_EQ(bitsOf(rec.volWhite, 272), vol);
  EXPECT_EQ(bitsOf(rec.volBlack, 272), vol);
  EXPECT_EQ(rec.bucket, 7);
  EXPECT_EQ(rec.side, 0);
}

TEST(TrainingRecord, VolatileBitsMatchTheEnginesListAndDecodeRestoresThePosition) {
  // Threats, a blocked man, free files, kings and late counters on both sides.
  const char* cases[] = {
      "8/8/8/3p4/3P4/8/8/8 w 0 0",
      "8/8/8/8/kP1P1P2/8/8/8 b 45 17",
      "8/2K5/8/p7/4k3/1P6/8/8 w 70 30",
  };
  for (const char* text : cases) {
    const Position pos = fen(text);
    TrainingRecord rec;
    encodePosition(pos, rec);
    for (Color c : {White, Black}) {
      int list[nnue::kVolatileFeatures];
      const int n = nnue::detail::volatileActive(pos, c, list);
      EXPECT_EQ(bitsOf(c == White ? rec.volWhite : rec.volBlack, 272), std::set<int>(list, list + n)) << text;
    }
    EXPECT_EQ(rec.bucket, nnue::detail::bucketOf(pos)) << text;
    const Position back = decodePosition(rec);
    for (int k = 0; k < kPieceKinds; ++k) EXPECT_EQ(back.bb[k], pos.bb[k]) << text;
    EXPECT_EQ(back.side, pos.side) << text;
    EXPECT_EQ(back.halfmove, pos.halfmove) << text;
    EXPECT_EQ(back.noAdvance, pos.noAdvance) << text;
    EXPECT_EQ(back.hash, pos.hash) << text;
  }
}

TEST(SelfPlayRules, GameEnds) {
  struct Case {
    const char* fen;
    bool over;
    GameResult result;
  };
  const Case cases[] = {
      {"8/8/8/3p4/8/8/8/8 w 0 0", true, GameResult::BlackWin},   // white has nothing left
      {"8/8/8/8/8/8/8/3P4 b 0 0", true, GameResult::WhiteWin},   // black has nothing left
      {"8/8/8/3k4/8/8/8/K7 w 0 0", true, GameResult::Draw},      // one piece each, no capture
      {"8/8/8/8/8/8/P7/K6k w 0 40", true, GameResult::Draw},     // no-advance limit ...
      {"8/8/8/8/8/8/P7/K6k w 0 31", false, GameResult::Draw},    // ... not yet reached
      {"8/8/8/8/p7/p7/Ppp5/8 w 0 0", true, GameResult::BlackWin},  // pieces but no move
      {"8/8/8/8/8/p7/P7/8 w 0 0", false, GameResult::Draw},      // one each, a capture left
      {"p7/P7/8/8/8/8/8/8 b 0 0", false, GameResult::Draw},
  };
  for (const Case& c : cases) {
    Position pos = fen(c.fen);
    GameResult r = GameResult::Draw;
    EXPECT_EQ(gameOver(pos, {}, r), c.over) << c.fen;
    if (c.over) {
      EXPECT_EQ(static_cast<int>(r), static_cast<int>(c.result)) << c.fen;
    }
  }
}

TEST(SelfPlayRules, ThirdOccurrenceDraws) {
  Position pos = fen("8/8/2k5/8/8/5K2/8/8 w 0 0");
  pos.bb[WhiteMan] |= bit(48);  // two white pieces, so lone-piece draws do not apply
  pos.rehash();
  GameResult r = GameResult::WhiteWin;
  EXPECT_FALSE(gameOver(pos, {pos.hash}, r));
  EXPECT_TRUE(gameOver(pos, {pos.hash, 1, pos.hash}, r));
  EXPECT_EQ(static_cast<int>(r), static_cast<int>(GameResult::Draw));
}

TEST(SeenSet, RemembersKeysIncludingZero) {
  SeenSet seen(8);
  EXPECT_FALSE(seen.contains(42));
  EXPECT_TRUE(seen.insert(42));
  EXPECT_TRUE(seen.contains(42));
  EXPECT_FALSE(seen.insert(42));
  EXPECT_TRUE(seen.insert(0));
  EXPECT_FALSE(seen.insert(0));
  // Many keys hashing close together still dedupe.
  int fresh = 0;
  for (std::uint64_t k = 1000; k < 1100; ++k) fresh += seen.insert(k) ? 1 : 0;
  for (std::uint64_t k = 1000; k < 1100; ++k) fresh += seen.insert(k) ? 1 : 0;
  EXPECT_EQ(fresh, 100);
  for (std::uint64_t k = 1000; k < 1100; ++k) EXPECT_TRUE(seen.contains(k)) << k;
  EXPECT_FALSE(seen.contains(1100));
}

TEST(SelfPlay, WritesDistinctQuietLabelledRecords) {
  // The plain run, and one where positions that cannot give a record get a cheap search
  // and random moves are thrown in: the records must be just as sound.
  struct Case {
    std::uint64_t otherNodes;
    int randomMovePermille;
  };
  for (const Case& c : {Case{0, 0}, Case{50, 100}}) {
    SelfPlayConfig cfg;
    cfg.threads = 2;
    cfg.nodesPerMove = 300;
    cfg.otherNodes = c.otherNodes;
    cfg.randomMovePermille = c.randomMovePermille;
    cfg.targetPositions = 120;
    cfg.hashMb = 1;
    cfg.seed = 3;
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    SelfPlayStats stats;
    runSelfPlay(cfg, f, stats, false);
    std::rewind(f);
    std::vector<TrainingRecord> recs(200);
    const std::size_t n = std::fread(recs.data(), sizeof(TrainingRecord), recs.size(), f);
    std::fclose(f);
    ASSERT_EQ(n, 120u);
    EXPECT_EQ(stats.positions.load(), 120u);
    std::set<std::uint64_t> hashes;
    for (std::size_t i = 0; i < n; ++i) {
      const TrainingRecord& r = recs[i];
      const Position pos = decodePosition(r);
      EXPECT_EQ(pos.hash, r.hash);
      EXPECT_FALSE(hasAnyCapture(pos)) << pos.toFen();
      EXPECT_TRUE(r.result >= -1 && r.result <= 1);
      EXPECT_LE(std::abs(static_cast<int>(r.score)), cfg.recordMaxCp);
      TrainingRecord again;
      encodePosition(pos, again);
      EXPECT_EQ(std::memcmp(again.pieceWhite, r.pieceWhite, 32 + 32 + 34 + 34), 0);
      hashes.insert(r.hash);
    }
    EXPECT_EQ(hashes.size(), n) << c.otherNodes;
  }
}

}  // namespace
}  // namespace pelgo::nnuedata
