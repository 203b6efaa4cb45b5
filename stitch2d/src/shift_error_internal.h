#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "stitch2d/prepare.h"
#include "stitch2d/shift_error.h"

namespace stitch2d {

// One phase of a step grid over a grey image (the samples (px + i * step, py + j * step)),
// with memory for a table of T that is kept from one image to the next.
template <class T>
struct PhaseTable {
  size_t w = 0, h = 0;  // samples of this phase in a row, rows of this phase
  std::unique_ptr<T[]> t;
  size_t cap = 0;  // cells t holds

  // Sizes the phase for g; false (and the table emptied) when the step has no such phase.
  bool fit(const Gray& g, uint32_t step, uint32_t px, uint32_t py) {
    if (px >= step || py >= step) {
      *this = PhaseTable{};
      return false;
    }
    w = g.w > px ? (g.w - px + step - 1) / step : 0;
    h = g.h > py ? (g.h - py + step - 1) / step : 0;
    return true;
  }
  // Room for n cells, uninitialised: callers write every cell they read.
  T* room(size_t n) {
    if (cap < n) {
      t.reset();
      t.reset(new T[n]);
      cap = n;
    }
    return t.get();
  }
};

// Sums of a grey image's samples (every step-th pixel of every step-th row) over any
// box of the sample grid in constant time: one summed-area table for each phase of the
// grid. The tables count modulo 2^32, which box sums below 2^32 come through exactly, so
// they are built only for images whose whole sum stays below that.
class BoxSums {
 public:
  // Nothing when the image is too large for exact 32-bit box sums.
  static std::optional<BoxSums> of(const Gray& g, uint32_t step);
  // The same into out, whose tables' memory is kept where it is large enough.
  static void build(const Gray& g, uint32_t step, std::optional<BoxSums>& out);
  // Sum of the samples (x0 + i * step, y0 + j * step) for i < ncols, j < nrows; the
  // samples must lie inside the image.
  uint64_t sum(int64_t x0, int64_t y0, int64_t ncols, int64_t nrows) const;

 private:
  using Table = PhaseTable<uint32_t>;  // (w + 1) x (h + 1), row 0 and column 0 zero
  uint32_t step_ = 1;
  Table phase_[4];  // phase (x0 % step) + 2 * (y0 % step)
};

// A grey image's samples column by column, one table for each phase of the sample
// grid: the samples of consecutive sampled rows lie side by side, so the rows of a
// compensated measure can be summed in the lanes of one vector. Built only where the
// processor has those vectors.
class Columns {
 public:
  static std::optional<Columns> of(const Gray& g, uint32_t step);
  // The same into out, whose tables' memory is kept where it is large enough.
  static void build(const Gray& g, uint32_t step, std::optional<Columns>& out);
  // The sample at (x, y), a point of the grid; the sample one step to the right lies
  // stride(x, y) bytes further, the one a step below right after it. At least 64
  // readable bytes follow any sample.
  const uint8_t* at(int64_t x, int64_t y) const;
  size_t stride(int64_t x, int64_t y) const;

 private:
  using Table = PhaseTable<uint8_t>;
  const Table& phase(int64_t x, int64_t y) const { return phase_[size_t(x % step_) + 2 * size_t(y % step_)]; }
  uint32_t step_ = 1;
  Table phase_[4];
};

// Sums of a grey image's pixels over any box (every pixel sampled) from a summed-area
// table of its 8 x 8 blocks, the rows and columns beside the whole blocks summed
// directly: a table 64 times smaller than a pixel table, for the large full-size images.
class BlockSums {
 public:
  static BlockSums of(const Gray& g);
  // The same into out, whose table's memory is kept where it is large enough.
  static void build(const Gray& g, BlockSums& out);
  // Sum of g's pixels in columns [x0, x0 + ncols) and rows [y0, y0 + nrows), inside g;
  // g is the image the table was built from, cols (if any) its column-major copy.
  uint64_t sum(const Gray& g, const Columns* cols, int64_t x0, int64_t y0, int64_t ncols, int64_t nrows) const;

 private:
  size_t bw_ = 0, bh_ = 0;   // whole blocks in a row, rows of whole blocks
  std::vector<uint64_t> t_;  // (bw + 1) x (bh + 1), row 0 and column 0 zero
};

// What a compensated measure may read besides the image itself.
struct LevelTables {
  std::optional<BoxSums> sums;
  std::optional<Columns> cols;
  std::optional<BlockSums> blocks;  // instead of sums, for the full-size image
};

// The tables of a prepared frame's small, half and full grey images, at the sampling
// steps registration reads them with (1, 2 and 1).
struct LevelSums {
  LevelTables small, half, full;
};

std::shared_ptr<const LevelSums> level_sums(const Prepared& p);

// The two images of one level with, where present, their box sums.
struct GrayPair {
  const Gray& prev;
  const Gray& next;
  const LevelTables* prev_tables = nullptr;
  const LevelTables* next_tables = nullptr;
};

// overlap_error that may stop early: once the error is sure to exceed beat by more
// than band, the answer is +inf instead of the exact value. beat = +inf never stops.
std::optional<float> measure_until(const GrayPair& level, int32_t dx, int32_t dy, uint32_t step, float min_overlap,
                                   bool compensate, const Iv& interior, float beat, float band);

// best_in_window on a level that may carry box sums. Once *abandon is set (by
// another thread) it stops between shifts and gives nothing.
std::optional<ScoredShift> window_best(const GrayPair& level, int32_t cx, int32_t cy, int32_t r, uint32_t step,
                                       float min_overlap, bool compensate, const Iv& interior,
                                       const std::atomic<bool>* abandon = nullptr);

// window_best with the shifts measured on up to `threads` threads; the same answer.
std::optional<ScoredShift> window_best_split(const GrayPair& level, int32_t cx, int32_t cy, int32_t r, uint32_t step,
                                             float min_overlap, bool compensate, const Iv& interior, size_t threads);

}  // namespace stitch2d
