/*
 * Grows the opening book breadth first: buildBook keeps a queue of positions reached by book moves
 * and has scoreChunk score a slice of it across the scorer threads. candidatesOf then turns each
 * position's scores into weighted moves, and the remaining shape counts decide how many of them
 * become records. Each kept move queues its child if that position was never queued before, and
 * positions that get no records become leaves. Records are finally sorted, and writeBookFile and
 * readBookFile convert them to and from fixed 16-byte rows.
 */
#include "book_builder.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_set>

#include "board/movegen.h"

namespace pelgo::bookbuild {
namespace {

// Per row: key in bytes 0 to 7, move code in 8 and 9, weight in 10 and 11; bytes 12 to 15 stay
// zero because the write buffer starts zeroed.
constexpr int kRecordBytes = 16;

// A queued position and its distance in plies from the start, which feeds keysAtPly and
// leavesAtPly.
struct Pending {
  Position pos;
  int ply;
};

// A kept move with the legal move it stands for.
struct Choice {
  Move move;
  int weight;
};

// The records of one position that the lookup can replay: a move is kept only when it is
// the first legal move with its code, since a record names a move by code alone and the
// engine plays the first legal move that has it.
std::vector<Choice> candidatesOf(Position pos, std::vector<ScoredMove> scored, int gapPerStep, int maxAbsScore) {
  MoveList legal;
  generateLegalMoves(pos, legal);
  // With a limit set and more than one legal move, an empty result ends the line; with maxAbsScore
  // 100, a best score of -150 gives no candidates.
  if (maxAbsScore > 0 && legal.count > 1 && !scored.empty()) {
    const int best = std::max_element(scored.begin(), scored.end(), [](const ScoredMove& a, const ScoredMove& b) {
                       return a.score < b.score;
                     })->score;
    if (std::abs(best) > maxAbsScore) return {};
  }
  // Stable, so moves with equal scores keep the scorer's order and the choice among ties repeats
  // from run to run.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const ScoredMove& a, const ScoredMove& b) { return a.score > b.score; });
  std::vector<Choice> out;
  int best = 0;
  for (const ScoredMove& s : scored) {
    int first = -1;
    for (int i = 0; i < legal.count && first < 0; ++i)
      if (moveCode(legal.moves[i]) == moveCode(s.move)) first = i;
    // A move whose code first matches a different legal move would be replayed as that other move,
    // so it is dropped.
    if (first < 0 || !sameMove(legal.moves[first], s.move)) continue;
    // The reference score comes from the first move kept, not the first move scored.
    if (out.empty()) best = s.score;
    const int w = weightForGap(best - s.score, gapPerStep);
    // Scores are sorted downward, so once one move is too far behind, every later one is as well.
    if (w == 0) break;
    out.push_back(Choice{legal.moves[first], w});
    if (static_cast<int>(out.size()) == kMaxBookMoves) break;
  }
  return out;
}

// Byte i holds bits 8i to 8i+7 of v.
void putLe(unsigned char* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t getLe(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint64_t(p[i]) << (8 * i);
  return v;
}

// Scores positions [first, last) of the queue on every scorer's thread at once; each
// result depends on its position alone, so the split between threads does not matter.
void scoreChunk(const std::vector<Pending>& queue, std::size_t first, std::size_t last, int maxMoves, int maxGap,
                std::vector<Scorer>& scorers, std::vector<std::vector<ScoredMove>>& results) {
  results.assign(last - first, {});
  // Each index is claimed exactly once through the shared counter, so each slot of results is
  // written by one thread only.
  std::atomic<std::size_t> next{first};
  auto work = [&](Scorer& scorer) {
    for (std::size_t i = next.fetch_add(1); i < last; i = next.fetch_add(1))
      scorer(queue[i].pos, maxMoves, maxGap, results[i - first]);
  };
  // The calling thread works too, with scorers[0], which buildBook guarantees exists; an empty
  // range starts no threads and returns at once.
  const std::size_t threads = std::min(scorers.size(), last - first);
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work, std::ref(scorers[t]));
  work(scorers[0]);
  for (std::thread& t : pool) t.join();
}

}  // namespace

int weightForGap(int gap, int gapPerStep) {
  // A negative gap counts as 0 and a gapPerStep below 1 counts as 1.
  const int steps = std::max(gap, 0) / std::max(gapPerStep, 1);
  // kWeightSteps is 30, so weights run from 1000 down to 250. With gapPerStep 2, a gap of 61 is 30
  // steps and weight 250, and a gap of 62 is 31 steps and weight 0.
  return steps > kWeightSteps ? 0 : kTopWeight - kWeightStep * steps;
}

bool buildBook(const Position& start, const BuildOptions& options, std::vector<Scorer>& scorers,
               BuildResult& result, std::string& error) {
  result = BuildResult{};
  if (scorers.empty()) {
    error = "no scorer";
    return false;
  }
  std::array<int, kMaxBookMoves + 1> left = options.shape.positionsWith;
  int extraLeft = options.shape.extraTopWeights;
  // Book positions still wanted; multiLeft counts only those still needing two or more records.
  auto keysLeft = [&] { return left[1] + left[2] + left[3] + left[4]; };
  auto multiLeft = [&] { return left[2] + left[3] + left[4]; };
  // The largest gap that still earns a nonzero weight, 61 for a step of 2; scorers may stop beyond
  // it.
  const int maxGap = (kWeightSteps + 1) * std::max(options.gapPerStep, 1) - 1;

  std::vector<Pending> queue;
  // Hashes of every position ever queued, so a position reached along two lines is queued once.
  std::unordered_set<std::uint64_t> seen;
  queue.push_back(Pending{start, 0});
  seen.insert(start.hash);

  // Takes its position by value: growing the queue may move the one it came from.
  auto keep = [&](const Pending at, const std::vector<Choice>& chosen) {
    for (const Choice& c : chosen)
      result.records.push_back(BookRecord{at.pos.hash, moveCode(c.move), static_cast<std::uint16_t>(c.weight)});
    if (static_cast<int>(result.keysAtPly.size()) <= at.ply) result.keysAtPly.resize(at.ply + 1, 0);
    ++result.keysAtPly[at.ply];
    for (const Choice& c : chosen) {
      Position child = at.pos;
      child.make(c.move);
      if (seen.insert(child.hash).second) queue.push_back(Pending{child, at.ply + 1});
    }
  };

  auto addLeaf = [&](const Pending& at) {
    result.leaves.push_back(at.pos);
    if (static_cast<int>(result.leavesAtPly.size()) <= at.ply) result.leavesAtPly.resize(at.ply + 1, 0);
    ++result.leavesAtPly[at.ply];
  };

  // The start position's records are given, not searched.
  std::size_t head = 0;
  if (!options.startRecords.empty()) {
    Position pos = start;
    MoveList legal;
    generateLegalMoves(pos, legal);
    std::vector<Choice> chosen;
    int tops = 0;
    for (const FixedRecord& r : options.startRecords) {
      int first = -1;
      for (int i = 0; i < legal.count && first < 0; ++i)
        if (moveCode(legal.moves[i]) == r.moveCode) first = i;
      if (first < 0) {
        error = "a start record names no legal move";
        return false;
      }
      chosen.push_back(Choice{legal.moves[first], r.weight});
      // The first top-weight record stands for the best move, and only further ones draw on
      // extraTopWeights.
      if (r.weight == kTopWeight) ++tops;
    }
    const int k = static_cast<int>(chosen.size());
    // Four given records need a free four-move slot; with two at weight 1000, one extra top weight
    // must remain.
    if (k > kMaxBookMoves || left[k] == 0 || std::max(tops - 1, 0) > extraLeft) {
      error = "the start records do not fit the shape";
      return false;
    }
    --left[k];
    extraLeft -= std::max(tops - 1, 0);
    keep(queue[0], chosen);
    head = 1;
  }

  std::vector<std::vector<ScoredMove>> scored;
  while (keysLeft() > 0 && head < queue.size()) {
    // Every position scored becomes a book position unless it has no moves, so a chunk
    // never runs past what the shape still needs.
    const std::size_t last = std::min(queue.size(), head + std::min<std::size_t>(options.chunk, keysLeft()));
    // Once no multi-move slots remain, the scorers are asked for one move only.
    const int maxMoves = multiLeft() > 0 ? kMaxBookMoves : 1;
    scoreChunk(queue, head, last, maxMoves, maxGap, scorers, scored);
    result.positionsScored += last - head;

    std::size_t i = head;
    for (; i < last && keysLeft() > 0; ++i) {
      const std::vector<Choice> cands = candidatesOf(queue[i].pos, scored[i - head], options.gapPerStep, options.maxAbsScore);
      const int c = std::min<int>(cands.size(), multiLeft() > 0 ? kMaxBookMoves : 1);
      int k = 0;
      // Tries the most records first. For candidate weights 1000, 1000, 950 with left[3] at 0 and
      // no extras left, two records need one extra and fail, so one record is kept.
      for (int n = c; n >= 1 && k == 0; --n) {
        int extras = 0;
        for (int j = 1; j < n; ++j) extras += cands[j].weight == kTopWeight;
        if (left[n] > 0 && extras <= extraLeft) {
          k = n;
          extraLeft -= extras;
        }
      }
      if (k == 0) {  // no moves, too far from level, or no room left in the shape: the line ends
        addLeaf(queue[i]);
        continue;
      }
      --left[k];
      keep(queue[i], std::vector<Choice>(cands.begin(), cands.begin() + k));
    }
    // The loop stops early only when keysLeft reaches 0, which also ends the outer loop, so no
    // decided position is scored again.
    head = i;
    if (options.progress) {
      std::ostringstream line;
      line << "scored " << result.positionsScored << " queued " << queue.size() << " left 1:" << left[1]
           << " 2:" << left[2] << " 3:" << left[3] << " 4:" << left[4] << " ties:" << extraLeft;
      options.progress(line.str());
    }
  }

  // The tied-record budget must be used exactly, not just stay within bounds.
  if (keysLeft() > 0 || extraLeft != 0) {
    std::ostringstream msg;
    msg << "shape not met: left 1:" << left[1] << " 2:" << left[2] << " 3:" << left[3] << " 4:" << left[4]
        << " tied records:" << extraLeft;
    error = msg.str();
    return false;
  }

  // Queued positions never decided are line ends as well.
  for (std::size_t i = head; i < queue.size(); ++i) addLeaf(queue[i]);
  std::sort(result.records.begin(), result.records.end(), [](const BookRecord& a, const BookRecord& b) {
    return a.key != b.key ? a.key < b.key : a.moveCode < b.moveCode;
  });
  return true;
}

bool writeBookFile(const std::string& path, const std::vector<BookRecord>& records) {
  std::vector<unsigned char> bytes(records.size() * kRecordBytes, 0);
  for (std::size_t i = 0; i < records.size(); ++i) {
    unsigned char* p = bytes.data() + i * kRecordBytes;
    putLe(p, records[i].key, 8);
    putLe(p + 8, records[i].moveCode, 2);
    putLe(p + 10, records[i].weight, 2);
  }
  // trunc replaces any earlier file, and the returned stream state reports whether the open and
  // the write succeeded.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool readBookFile(const std::string& path, std::vector<BookRecord>& records) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A size that is not a multiple of 16 fails before records is touched; bytes 12 to 15 of each
  // row are ignored.
  if (bytes.size() % kRecordBytes != 0) return false;
  records.clear();
  for (std::size_t i = 0; i < bytes.size(); i += kRecordBytes) {
    const unsigned char* p = bytes.data() + i;
    records.push_back(BookRecord{getLe(p, 8), static_cast<std::uint16_t>(getLe(p + 8, 2)),
                                 static_cast<std::uint16_t>(getLe(p + 10, 2))});
  }
  return true;
}

}  // namespace pelgo::bookbuild
