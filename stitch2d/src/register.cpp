#include "stitch2d/register.h"

#include "fft_internal.h"
#include "parallel_internal.h"
#include "register_internal.h"
#include "shift_error_internal.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace stitch2d {

namespace {

constexpr float kStaticMean = 2.0f;         // mean grey step of a row or column that did not change
constexpr uint64_t kMarginCapPercent = 30;  // margins never take more than this of a side
constexpr size_t kPass1Peaks = 6;
constexpr size_t kPass2Peaks = 48;
constexpr int32_t kCoarseRadius = 3;
constexpr int32_t kFullRadius = 2;
constexpr size_t kCoarseKeep = 4;
constexpr float kChoiceBand = 0.001f;
constexpr float kEarlyStopNoComp = 0.6f;  // screen pictures: only near-perfect pass-1 results end early
constexpr float kTinyMagnitude = 1e-9f;
// A candidate whose every full-size shift has an error above the pass's best by
// more than this cannot replace it (that needs less than kChoiceBand above).
constexpr float kHopeless = 0.01f;
// Hypotheses times small-image pixels worth a thread of their own in the coarse search.
constexpr size_t kCoarseSplitWork = size_t(1) << 17;
// Pixels of a full-size image from which a window's shifts are measured on several threads.
constexpr size_t kSplitPixels = size_t(1) << 18;
constexpr float kNever = std::numeric_limits<float>::infinity();  // a beat that never stops a measure

struct Peak {
  uint32_t x, y;
  float v;
  size_t order;  // scan order, for the stable sort
};

struct Shift {
  int32_t x, y;
  bool operator==(const Shift&) const = default;
};

bool debug_on() { return std::getenv("ZEPHRAN_DEBUG") != nullptr; }

void debug_line(const std::string& s) {
  if (!debug_on()) return;
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

std::string pair_text(int32_t a, int32_t b) { return "(" + std::to_string(a) + ", " + std::to_string(b) + ")"; }

int64_t manhattan(int64_t x, int64_t y) { return std::abs(x) + std::abs(y); }

}  // namespace

InteriorSearch find_interior(const Gray& p, const Gray& n) {
  const size_t w = p.w, h = p.h;
  const float row_div = float(std::max<size_t>(1, w / 2));
  auto row_static = [&](size_t y) {
    const uint8_t* a = p.row(y);
    const uint8_t* b = n.row(y);
    uint64_t s = 0;
    for (size_t x = 0; x < w; x += 2) s += uint64_t(std::abs(int(a[x]) - int(b[x])));
    return float(s) / row_div <= kStaticMean;
  };
  InteriorSearch out;
  size_t top = 0;
  while (top < h && row_static(top)) ++top;
  if (top == h) {
    out.identical = true;
    return out;
  }
  size_t y1 = h;
  while (y1 > top && row_static(y1 - 1)) --y1;
  auto col_static = [&](size_t x) {
    uint64_t s = 0, count = 0;
    for (size_t y = top; y < y1; y += 2, ++count) s += uint64_t(std::abs(int(p.at(x, y)) - int(n.at(x, y))));
    return float(s) / float(count) <= kStaticMean;
  };
  size_t left = 0;
  while (left < w && col_static(left)) ++left;
  size_t x1 = w;
  if (left == w) {
    x1 = w;
  } else {
    while (x1 > left && col_static(x1 - 1)) --x1;
  }
  const size_t cv = size_t(kMarginCapPercent * h / 100), ch = size_t(kMarginCapPercent * w / 100);
  const size_t y0 = std::min(top, cv), x0 = std::min(left, ch);
  y1 = std::max(y1, h - cv);
  x1 = std::max(x1, w - ch);
  out.interior = {int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1)};
  out.margins = {int32_t(y0), int32_t(h - y1), int32_t(x0), int32_t(w - x1)};
  return out;
}

namespace {

// Elements [b, e) of the normalised cross-power spectrum.
void cross_power(const Complex32* pa, const Complex32* pb, Complex32* c, size_t b, size_t e) {
  size_t i = b;
#if defined(__SSE2__)
  // Two complex values at a time; square roots and quotients are correctly rounded
  // in both forms, so the lanes give the scalar loop's bits.
  const __m128 tiny = _mm_set1_ps(kTinyMagnitude);
  for (; i + 2 <= e; i += 2) {
    const __m128 a = _mm_loadu_ps(&pa[i].re), b = _mm_loadu_ps(&pb[i].re);
    const __m128 a_sw = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));               // im, re
    const __m128 p = _mm_mul_ps(a, b);                                               // a.re b.re, a.im b.im
    const __m128 q = _mm_mul_ps(a_sw, b);                                            // a.im b.re, a.re b.im
    const __m128 re = _mm_add_ps(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 3, 0, 1)));  // lanes 0, 2
    const __m128 im = _mm_sub_ps(q, _mm_shuffle_ps(q, q, _MM_SHUFFLE(2, 3, 0, 1)));  // lanes 0, 2
    const __m128 v = _mm_shuffle_ps(re, im, _MM_SHUFFLE(2, 0, 2, 0));                // re0 re1 im0 im1
    const __m128 sq = _mm_mul_ps(v, v);
    const __m128 m2 = _mm_add_ps(sq, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(1, 0, 3, 2)));  // re^2 + im^2
    const __m128 m = _mm_sqrt_ps(m2);
    const __m128 keep = _mm_cmpgt_ps(m, tiny);
    const __m128 quot = _mm_and_ps(_mm_div_ps(v, m), keep);                     // re0 re1 im0 im1
    _mm_storeu_ps(&c[i].re, _mm_unpacklo_ps(quot, _mm_movehl_ps(quot, quot)));  // re0 im0 re1 im1
  }
#endif
  for (; i < e; ++i) {
    const Complex32 a = pa[i], b = pb[i];
    const float re = a.re * b.re + a.im * b.im;
    const float im = a.im * b.re - a.re * b.im;
    const float m = std::sqrt(re * re + im * im);
    c[i] = m > kTinyMagnitude ? Complex32{re / m, im / m} : Complex32{0, 0};
  }
}

}  // namespace

std::vector<float> correlation(const Prepared& prev, const Prepared& next) {
  SurfaceSpace space;
  const std::span<const float> v = correlation_into(prev, next, space);
  return {v.begin(), v.end()};
}

// Real part of the normalised cross-power spectrum, transformed back.
std::span<const float> correlation_into(const Prepared& prev, const Prepared& next, SurfaceSpace& space) {
  const size_t n = std::min(prev.spectrum.size(), next.spectrum.size());
  if (space.size < n) {
    space.c.reset();
    space.c.reset(new Complex32[n]);  // every element is written below
    space.size = n;
  }
  Complex32* const c = space.c.get();
  const size_t fw = prev.fft_w, fh = prev.fft_h;
  auto part = [&](size_t b, size_t e) { cross_power(prev.spectrum.data(), next.spectrum.data(), c, b, e); };
  if (fw * fh == n) {
    // Each element on its own: every run of rows is normalised where it is transformed.
    fft2_filled(std::span(c, n), fw, fh, true, [&](size_t r0, size_t r1) { part(r0 * fw, r1 * fw); });
  } else {
    part(0, n);
    fft2(std::span(c, n), fw, fh, true);
  }
  // The real parts packed at the front of the same space: float k lies in element
  // k / 2, which has been read by then.
  float* const real = reinterpret_cast<float*>(c);
  for (size_t k = 0; k < n; ++k) real[k] = c[k].re;
  return {real, n};
}

namespace {

// The peaks of rows [b, e) in scan order.
void peaks_of_rows(std::span<const float> v, size_t fw, size_t fh, size_t b, size_t e, std::vector<Peak>& peaks) {
  // Largest of each point and its left and right neighbours, for a row.
  auto max3 = [&](size_t y, float* o) {
    const float* r = v.data() + y * fw;
    o[0] = std::max(std::max(r[fw - 1], r[0]), r[fw > 1 ? 1 : 0]);
    size_t x = 1;
#if defined(__SSE2__)
    for (; x + 4 < fw; x += 4) {
      const __m128 m = _mm_max_ps(_mm_max_ps(_mm_loadu_ps(r + x - 1), _mm_loadu_ps(r + x)), _mm_loadu_ps(r + x + 1));
      _mm_storeu_ps(o + x, m);
    }
#endif
    for (; x < fw; ++x) o[x] = std::max(std::max(r[x - 1], r[x]), r[x + 1 == fw ? 0 : x + 1]);
  };
  if (b >= e) return;
  // Those of the row above, this one and the one below (edges wrap), in turn.
  std::vector<float> rows(3 * fw);
  float* up = rows.data();
  float* mid = up + fw;
  float* down = mid + fw;
  max3(b == 0 ? fh - 1 : b - 1, up);
  max3(b, mid);
  peaks.reserve(fw * (e - b) / 8);
  for (size_t y = b; y < e; ++y) {
    max3(y + 1 == fh ? 0 : y + 1, down);
    const float* r = v.data() + y * fw;
    size_t x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= fw; x += 4) {
      const __m128 m = _mm_max_ps(_mm_max_ps(_mm_loadu_ps(up + x), _mm_loadu_ps(mid + x)), _mm_loadu_ps(down + x));
      int bits = _mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(r + x), m));
      while (bits) {
        const int l = __builtin_ctz(unsigned(bits));
        bits &= bits - 1;
        peaks.push_back({uint32_t(x + size_t(l)), uint32_t(y), r[x + size_t(l)], peaks.size()});
      }
    }
#endif
    for (; x < fw; ++x)
      if (r[x] >= std::max(std::max(up[x], mid[x]), down[x]))
        peaks.push_back({uint32_t(x), uint32_t(y), r[x], peaks.size()});
    std::swap(up, mid);  // the row below becomes this one, this one the row above
    std::swap(mid, down);
  }
}

// All local maxima (ties with a neighbour allowed, edges wrap), strongest first,
// equal values in scan order. Only the first `keep` are sorted; count is returned.
// A point is a peak when it is at least the largest value of its 3 x 3 block.
std::vector<Peak> find_peaks(std::span<const float> v, size_t fw, size_t fh, size_t keep, size_t* count) {
  std::vector<Peak> peaks;
  peaks_of_rows(v, fw, fh, 0, fh, peaks);
  *count = peaks.size();
  const size_t k = std::min(keep, peaks.size());
  std::partial_sort(peaks.begin(), peaks.begin() + ptrdiff_t(k), peaks.end(),
                    [](const Peak& a, const Peak& b) { return a.v != b.v ? a.v > b.v : a.order < b.order; });
  peaks.resize(k);
  return peaks;
}

struct Search {
  const Prepared& prev;
  const Prepared& next;
  uint8_t dir;
  const Opts& opts;
  Iv iv_full, iv_half, iv_small;
  int64_t w, h;
  int32_t g;
  const LevelSums* prev_sums;
  const LevelSums* next_sums;
  size_t threads;  // at most this many candidates refined at once

  GrayPair level(const Gray Prepared::*gray, LevelTables LevelSums::*tables) const {
    return {prev.*gray, next.*gray, prev_sums ? &(prev_sums->*tables) : nullptr,
            next_sums ? &(next_sums->*tables) : nullptr};
  }
  GrayPair small() const { return level(&Prepared::small, &LevelSums::small); }
  GrayPair half() const { return level(&Prepared::half, &LevelSums::half); }
  GrayPair full() const { return level(&Prepared::full, &LevelSums::full); }

  bool allowed(int64_t dx, int64_t dy) const { return passes_direction(dir, dx, dy, uint64_t(w), uint64_t(h)); }

  std::vector<Shift> hypotheses(const std::vector<Peak>& peaks, size_t used) const {
    std::vector<Shift> list{{0, 0}};
    const int64_t sw = int64_t(prev.small.w), sh = int64_t(prev.small.h);
    const int64_t fw = int64_t(prev.fft_w), fh = int64_t(prev.fft_h);
    for (size_t i = 0; i < used && i < peaks.size(); ++i) {
      const int64_t sxs[2] = {int64_t(peaks[i].x), int64_t(peaks[i].x) - fw};
      const int64_t sys[2] = {int64_t(peaks[i].y), int64_t(peaks[i].y) - fh};
      for (int64_t sx : sxs)
        for (int64_t sy : sys)
          for (int sign : {-1, 1}) {
            const int64_t dx = sign * sx, dy = sign * sy;
            if (std::abs(dx) >= sw || std::abs(dy) >= sh) continue;
            const Shift s{int32_t(dx), int32_t(dy)};
            if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
          }
    }
    return list;
  }

  std::vector<ScoredShift> coarse_candidates(const std::vector<Shift>& hyps) const {
    // Each hypothesis on its own, so runs of them may be scored at the same time.
    std::vector<std::optional<ScoredShift>> got(hyps.size());
    auto score = [&](size_t b, size_t e) {
      for (size_t i = b; i < e; ++i) {
        const Shift& hy = hyps[i];
        if (!allowed(int64_t(g) * hy.x, int64_t(g) * hy.y)) continue;
        got[i] = window_best(small(), hy.x, hy.y, kCoarseRadius, 1, opts.min_overlap, opts.compensate, iv_small);
      }
    };
    // A thread of its own for each tenth of a millisecond of work or so: its start costs less.
    const size_t work = hyps.size() * prev.small.w * prev.small.h;
    if (work >= kCoarseSplitWork) {
      for_parts(hyps.size(), std::min(threads, work / kCoarseSplitWork + 1), score);
    } else {
      score(0, hyps.size());
    }
    std::vector<ScoredShift> out;
    for (const std::optional<ScoredShift>& b : got)
      if (b && allowed(int64_t(g) * b->dx, int64_t(g) * b->dy)) out.push_back(*b);
    return out;
  }

  bool hopeless(int32_t hx, int32_t hy, float best_err) const {
    const bool single = hx == 0 && hy == 0;
    const int32_t r = single ? 0 : kFullRadius;
    for (int32_t y = 2 * hy - r; y <= 2 * hy + r; ++y)
      for (int32_t x = 2 * hx - r; x <= 2 * hx + r; ++x) {
        const auto e = measure_until(full(), x, y, 1, opts.min_overlap, opts.compensate, iv_full, best_err, kHopeless);
        if (e && std::isfinite(*e)) return false;
      }
    return true;
  }

  std::optional<Match> pass(const std::vector<Peak>& peaks, size_t used) const {
    std::vector<ScoredShift> cands = coarse_candidates(hypotheses(peaks, used));
    if (cands.size() >= 2) {
      std::stable_sort(cands.begin(), cands.end(),
                       [](const ScoredShift& a, const ScoredShift& b) { return a.err < b.err; });
      cands.erase(std::unique(cands.begin(), cands.end(),
                              [](const ScoredShift& a, const ScoredShift& b) { return a.dx == b.dx && a.dy == b.dy; }),
                  cands.end());
      if (cands.size() > kCoarseKeep) cands.resize(kCoarseKeep);
    }
    if (std::none_of(cands.begin(), cands.end(), [](const ScoredShift& c) { return c.dx == 0 && c.dy == 0; }))
      cands.push_back({0, 0, 0});

    if (debug_on() || threads < 2 || cands.size() < 2) return choose(cands, nullptr);
    return choose_together(cands);
  }

  // The half-size window of a candidate: the centre of its full-size window, or
  // nothing when the half-size images do not overlap enough.
  std::optional<Shift> half_step(const ScoredShift& c) const {
    if (c.dx == 0 && c.dy == 0) {
      if (!measure_until(half(), 0, 0, 2, opts.min_overlap, opts.compensate, iv_half, kNever, 0)) return std::nullopt;
      return Shift{0, 0};
    }
    const int32_t r = std::max(1, g / 2) + 1;
    const auto b = window_best(half(), g * c.dx / 2, g * c.dy / 2, r, 2, opts.min_overlap, opts.compensate, iv_half);
    if (!b) return std::nullopt;
    return Shift{b->dx, b->dy};
  }

  // A window's shifts on several threads only where a full-size measure takes a
  // sizeable fraction of a millisecond.
  size_t window_threads() const { return prev.full.w * prev.full.h >= kSplitPixels ? threads : 1; }

  // On t threads, or else given up once *abandon is set.
  std::optional<Match> full_step(Shift h, size_t t, const std::atomic<bool>* abandon = nullptr) const {
    if (h.x == 0 && h.y == 0) {
      const auto e = measure_until(full(), 0, 0, 1, opts.min_overlap, opts.compensate, iv_full, kNever, 0);
      if (!e) return std::nullopt;
      return Match{0, 0, *e};
    }
    const auto b = t >= 2 ? window_best_split(full(), 2 * h.x, 2 * h.y, kFullRadius, 1, opts.min_overlap,
                                              opts.compensate, iv_full, t)
                          : window_best(full(), 2 * h.x, 2 * h.y, kFullRadius, 1, opts.min_overlap, opts.compensate,
                                        iv_full, abandon);
    if (!b) return std::nullopt;
    return Match{b->dx, b->dy, b->err};
  }

  // A candidate refined ahead on another thread, claimed by whichever thread comes
  // to it first. Fields below the atomics are written under Board::m.
  struct Ahead {
    std::atomic<bool> claimed{false};
    std::atomic<bool> abandon{false};  // its full-size result will not be read
    bool half_done = false, judged = false, full_done = false;
    std::optional<Shift> h;
    float judged_against = 0;     // the best error it was judged against,
    bool found_hopeless = false;  // and the answer, when judged
    std::optional<Match> m;       // unless found hopeless
    std::exception_ptr error;
  };
  struct Board {
    std::mutex m;
    std::condition_variable cv;
    std::unique_ptr<Ahead[]> slots;
    bool first_done = false;          // the first candidate has been chosen on, leaving
    std::optional<Match> first_best;  // this best
  };

  // The candidates in order, each refined to half size and, unless it cannot beat the
  // best so far, to full size. Slots claimed by other threads are read from there.
  std::optional<Match> choose(const std::vector<ScoredShift>& cands, Board* board) const {
    std::optional<Match> best;
    // Once the first candidate is done its best is known to the others, who judge
    // themselves against it; also on the way out, so that nobody waits for it forever.
    auto open_first = [&] {
      if (!board) return;
      {
        std::lock_guard<std::mutex> lock(board->m);
        if (board->first_done) return;
        board->first_done = true;
        board->first_best = best;
      }
      board->cv.notify_all();
    };
    struct OnExit {
      decltype(open_first)& fn;
      ~OnExit() { fn(); }
    } on_exit{open_first};
    for (size_t i = 0; i < cands.size(); ++i) {
      if (i == 1) open_first();
      const ScoredShift& c = cands[i];
      Ahead* ahead = board && board->slots[i].claimed.exchange(true) ? &board->slots[i] : nullptr;
      auto wait_for = [&](bool Ahead::*done) {
        std::unique_lock<std::mutex> lock(board->m);
        board->cv.wait(lock, [&] { return ahead->*done; });
        if (ahead->error) std::rethrow_exception(ahead->error);
      };
      std::optional<Shift> h;
      if (ahead) {
        wait_for(&Ahead::half_done);
        h = ahead->h;
      } else {
        h = half_step(c);
      }
      if (!h) continue;
      // Without debug lines nobody sees a candidate that cannot win: when every
      // full-size shift of its window is clearly worse than the best, skip it.
      if (best && !debug_on()) {
        // The same question the thread ahead answered has the same answer.
        const bool asked = ahead && board->first_best &&
                           std::bit_cast<uint32_t>(board->first_best->err) == std::bit_cast<uint32_t>(best->err);
        if (asked) wait_for(&Ahead::judged);
        if (asked ? ahead->found_hopeless : hopeless(h->x, h->y, best->err)) {
          if (ahead) ahead->abandon = true;
          continue;
        }
      }
      std::optional<Match> m;
      if (ahead) {
        wait_for(&Ahead::full_done);
        m = ahead->m;
        // Found hopeless against the first best, but not against this one.
        if (ahead->found_hopeless) m = full_step(*h, window_threads());
      } else {
        m = full_step(*h, window_threads());
      }
      if (!m) continue;
      debug_line("\r  cand small " + pair_text(c.dx, c.dy) + " half " + pair_text(h->x, h->y) + " full " +
                 to_string(*m) + "\n");
      if (!allowed(m->dx, m->dy)) continue;
      if (!best || choice_prefers(*best, *m)) best = *m;
    }
    return best;
  }

  // A candidate choose() has not come to yet, on another thread: its half-size window,
  // then, once the first candidate's best is known, whether it is hopeless against
  // that, and if not its full-size window.
  void refine_ahead(const ScoredShift& c, Ahead& a, Board& board) const {
    auto publish = [&](auto&& set) {
      {
        std::lock_guard<std::mutex> lock(board.m);
        set();
      }
      board.cv.notify_all();
    };
    try {
      const std::optional<Shift> h = half_step(c);
      publish([&] {
        a.h = h;
        a.half_done = true;
      });
      if (!h) return;
      std::optional<Match> first;
      {
        std::unique_lock<std::mutex> lock(board.m);
        board.cv.wait(lock, [&] { return board.first_done; });
        first = board.first_best;
      }
      if (first) {
        const bool found = hopeless(h->x, h->y, first->err);
        publish([&] {
          a.judged_against = first->err;
          a.found_hopeless = found;
          a.judged = true;
        });
        if (found) {
          publish([&] { a.full_done = true; });
          return;
        }
      }
      const std::optional<Match> m = full_step(*h, 1, &a.abandon);
      publish([&] {
        a.m = m;
        a.full_done = true;
      });
    } catch (...) {
      publish([&] {
        a.error = std::current_exception();
        a.half_done = a.judged = a.full_done = true;
      });
    }
  }

  // choose() on this thread while the other candidates are refined ahead on others.
  // Whoever refines a candidate or judges it computes the same values, so the choice
  // is the same as on one thread.
  std::optional<Match> choose_together(const std::vector<ScoredShift>& cands) const {
    Board board;
    board.slots.reset(new Ahead[cands.size()]);
    std::optional<Match> best;
    const size_t parts = std::min(cands.size(), threads);
    for_parts(parts, parts, [&](size_t part, size_t) {
      if (part == 0) {
        best = choose(cands, &board);
        return;
      }
      // The first candidate is always refined in full: it is left to choose().
      for (size_t i = 1; i < cands.size(); ++i)
        if (!board.slots[i].claimed.exchange(true)) refine_ahead(cands[i], board.slots[i], board);
    });
    return best;
  }
};

// A move along one axis that came out with a part across it: on flat content the
// coarse search may settle beside the true shift, and refining near it cannot reach
// back. The shifts straight along the axis near it are scored too, and one of them
// is taken when it fits as well (within the choice band) as the shift found.
Match on_axis(const Search& search, const Match& best) {
  const bool vertical = search.dir == kDirDown || search.dir == kDirUp;
  const bool horizontal = search.dir == kDirRight || search.dir == kDirLeft;
  if ((!vertical || best.dx == 0) && (!horizontal || best.dy == 0)) return best;
  // Each shift measured in full on its own, so all at once on large images.
  constexpr size_t kAlong = 2 * kFullRadius + 1;
  std::optional<float> errs[kAlong];
  auto shift = [&](size_t i) {
    const int32_t k = int32_t(i) - kFullRadius;
    return std::pair<int32_t, int32_t>{vertical ? 0 : best.dx + k, vertical ? best.dy + k : 0};
  };
  auto measure = [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      const auto [dx, dy] = shift(i);
      if ((dx == 0 && dy == 0) || !search.allowed(dx, dy)) continue;
      errs[i] = measure_until(search.full(), dx, dy, 1, search.opts.min_overlap, search.opts.compensate, search.iv_full,
                              kNever, 0);
    }
  };
  const size_t t = search.window_threads();
  if (t >= 2) {
    for_parts(kAlong, std::min(t, kAlong), measure);
  } else {
    measure(0, kAlong);
  }
  std::optional<Match> along;
  for (size_t i = 0; i < kAlong; ++i) {
    const auto [dx, dy] = shift(i);
    if (errs[i] && (!along || choice_prefers(*along, Match{dx, dy, *errs[i]}))) along = Match{dx, dy, *errs[i]};
  }
  return along && !(along->err > best.err + kChoiceBand) ? *along : best;
}

}  // namespace

bool choice_prefers(const Match& best, const Match& cand) {
  return best.err - kChoiceBand > cand.err ||
         (std::fabs(cand.err - best.err) <= kChoiceBand && manhattan(cand.dx, cand.dy) < manhattan(best.dx, best.dy));
}

bool ends_after_first_pass(const std::optional<Match>& best, size_t peak_count, const Opts& opts) {
  const float early = opts.compensate ? opts.max_err : std::min(opts.max_err, kEarlyStopNoComp);
  return (best && best->err <= early) || peak_count <= kPass1Peaks;
}

bool passes_direction(uint8_t dir, int64_t dx, int64_t dy, uint64_t w, uint64_t h) {
  const int64_t lx = int64_t(std::max<uint64_t>(2, w / 25)), ly = int64_t(std::max<uint64_t>(2, h / 25));
  switch (dir) {
    case kDirAny: return true;
    case kDirDown: return dy >= 0 && std::abs(dx) <= lx;
    case kDirUp: return dy <= 0 && std::abs(dx) <= lx;
    case kDirRight: return dx >= 0 && std::abs(dy) <= ly;
    case kDirLeft: return dx <= 0 && std::abs(dy) <= ly;
    default: return false;
  }
}

std::optional<std::pair<Match, Margins>> register_frames(const Prepared& prev, const Prepared& next, uint8_t dir,
                                                         const Opts& opts) {
  return register_frames_using(prev, next, dir, opts, spare_threads());
}

std::optional<std::pair<Match, Margins>> register_frames_using(const Prepared& prev, const Prepared& next, uint8_t dir,
                                                               const Opts& opts, size_t threads) {
  const size_t w = prev.full.w, h = prev.full.h;
  if (next.full.w != w || next.full.h != h) return std::nullopt;
  if (w >= kMaxRegisterSide || h >= kMaxRegisterSide) return std::nullopt;

  InteriorSearch in;
  if (opts.compensate) {
    in.interior = {0, int32_t(w), 0, int32_t(h)};
  } else {
    in = find_interior(prev.full, next.full);
    if (in.identical) return std::make_pair(Match{0, 0, 0.0f}, Margins{});
  }
  debug_line("\tinterior " + to_string(in.interior) + "\n");

  std::shared_ptr<const LevelSums> prev_sums = prev.sums, next_sums = next.sums;
  if (opts.compensate) {
    // Compensated shift errors read both frames' sums over every overlap box.
    if (!prev_sums) prev_sums = level_sums(prev);
    if (!next_sums) next_sums = level_sums(next);
  }
  const Search search{prev,
                      next,
                      dir,
                      opts,
                      in.interior,
                      in.interior.at_level(2),
                      in.interior.at_level(int32_t(prev.g)),
                      int64_t(w),
                      int64_t(h),
                      int32_t(prev.g),
                      prev_sums.get(),
                      next_sums.get(),
                      threads};
  // Kept by each thread: fresh pages of a buffer this size cost about a millisecond.
  thread_local SurfaceSpace space;
  const std::span<const float> surface = correlation_into(prev, next, space);
  size_t peak_count = 0;
  const std::vector<Peak> peaks = find_peaks(surface, prev.fft_w, prev.fft_h, kPass2Peaks, &peak_count);

  std::optional<Match> best = search.pass(peaks, kPass1Peaks);
  if (!ends_after_first_pass(best, peak_count, opts)) {
    const std::optional<Match> second = search.pass(peaks, kPass2Peaks);
    if (second && (!best || second->err < best->err)) best = second;
  }
  if (best) best = on_axis(search, *best);
  if (!best || !(best->err <= opts.max_err)) return std::nullopt;
  return std::make_pair(*best, in.margins);
}

std::string format_f32(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  // Shortest round-trip digits and exponent, then laid out by hand.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  const size_t epos = sci.find('e');
  std::string digits = sci.substr(0, epos);
  const int exp10 = std::stoi(sci.substr(epos + 1));
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  std::string out = neg ? "-" : "";
  // Against the exact decimal bounds: the float nearest 1e-4 lies below 0.0001.
  const double mag = std::fabs(double(v));
  if (mag < 1e-4 || mag >= 1e16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exp10);
    return out;
  }
  const int nd = int(digits.size());
  if (exp10 < 0) {
    out += "0." + std::string(size_t(-exp10 - 1), '0') + digits;
  } else if (exp10 + 1 >= nd) {
    out += digits + std::string(size_t(exp10 + 1 - nd), '0') + ".0";
  } else {
    out += digits.substr(0, size_t(exp10) + 1) + "." + digits.substr(size_t(exp10) + 1);
  }
  return out;
}

std::string to_string(const Match& m) {
  return "Match { dx: " + std::to_string(m.dx) + ", dy: " + std::to_string(m.dy) + ", err: " + format_f32(m.err) + " }";
}

std::string to_string(const std::optional<Match>& m) { return m ? "Some(" + to_string(*m) + ")" : "None"; }

}  // namespace stitch2d
