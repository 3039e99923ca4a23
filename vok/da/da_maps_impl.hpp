#pragma once
// Maps of the DA engines written once for any coefficient type: compiling a
// set of vectors into an evaluation tree, evaluating and exporting the tree,
// composing maps through it, and inverting and partially inverting maps.
// What differs between the real and the complex engine lives in
// `arith_traits<T>` (da_arith_impl.hpp) and nowhere else.
//
// Fixed points kept to the letter: the tree's term order (depth first,
// variables upward, a monomial recorded when first reached), the ladder of
// inner-map monomials with one truncated product each, the skip of tree
// coefficients not above eps, the order-by-order inversion with the cut order
// raised one step a pass, and the named temporaries with their allocation and
// release order (handle counts and `nst0` are observable).
//
// A map is at most 100 vectors; counts beyond that or beyond the handle array
// given are refused before anything is read.

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/da_arith_impl.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/da_store_impl.hpp"

namespace vok::da_maps {

using da_arith::arith_traits;
using da_arith::store_t;

constexpr int max_components = 100;
constexpr int exponent_slots = 100;
using handle_map = std::array<int, max_components>;
using exponent_array = std::array<int, exponent_slots>;

inline std::size_t ix(int i) { return static_cast<std::size_t>(i); }

template <class Tr>
bool guard() {
  return da_impl::stability_guard<typename Tr::base>();
}

// The handle lookup: false, reported, engine stopped, for a bad handle.
template <class T, class Tr>
bool lookup(store_t<T>& s, int h, int& no, int& nv) {
  if (!da_impl::handle_check<T, typename Tr::base>(s, h)) return false;
  no = s.idano[ix(h)];
  nv = s.idanv[ix(h)];
  return true;
}

template <class Tr>
void fail(std::string_view text) {
  da_impl::set_line(Tr::line(), text);
  mypauses(35, Tr::line());
  Tr::dadeb();
}

// Counts against their arrays (and the 100 components of the work arrays
// when `bounded`).
template <class Tr>
bool sizes_fit(std::string_view routine, std::initializer_list<std::pair<std::size_t, int>> arrays, bool bounded) {
  for (const auto& [size, n] : arrays) {
    if (n >= 1 && ix(n) <= size && (!bounded || n <= max_components)) continue;
    fail<Tr>(std::string("ERROR IN ") + std::string(routine) + ", MAP SIZE OUT OF RANGE");
    return false;
  }
  return true;
}

// l temporaries named `name` (numbered when l > 1), as the engine's array
// allocation hands them out.
template <class T, class Tr>
void alloc_map(store_t<T>& s, std::span<int> x, int l, std::string_view name, int no, int nv) {
  for (int i = 1; i <= l; ++i) {
    const da_name stored = l > 1 ? da_impl::stored_name(name, i) : da_impl::full_name(name);
    da_impl::alloc_one<T, typename Tr::base>(s, x[ix(i - 1)], name, stored, no, nv, da_impl::alloc_kind::array);
  }
}

// Last first.
template <class T, class Tr>
void release_map(store_t<T>& s, std::span<int> x, int l) {
  for (int i = l; i >= 1; --i) da_impl::release_one<T, typename Tr::base>(s, x[ix(i - 1)], true);
}

inline bool any_shared(std::span<const int> ma, int ia, std::span<const int> mb, int ib) {
  for (int i = 0; i < ia; ++i)
    for (int j = 0; j < ib; ++j)
      if (ma[ix(i)] == mb[ix(j)]) return true;
  return false;
}

// --- evaluation trees --------------------------------------------------------------

// Compiles mb[0..ib) into the tree vectors mc[0..ic): term 1 the constant
// (codes 0, 0), term k order L in i_1 and variable v in i_2, its monomial
// that of the nearest earlier term of order L-1 times x_v.
template <class T, class Tr = arith_traits<T>>
void mtree(store_t<T>& s, std::span<const int> mb, int ib, std::span<const int> mc, int ic) {
  if (!guard<Tr>()) return;
  if (!sizes_fit<Tr>("MTREE", {{mb.size(), ib}, {mc.size(), ic}}, false)) return;
  int inob = 0, invb = 0, inoc = 0, invc = 0;
  lookup<T, Tr>(s, mb[0], inob, invb);
  lookup<T, Tr>(s, mc[0], inoc, invc);
  if (!guard<Tr>()) return;
  da_impl::damch<T, typename Tr::base>(s, mb, ib);
  da_impl::damch<T, typename Tr::base>(s, mc, ic);
  // A bad handle further down the lists: its tables are not read.
  if (!Tr::stable()) return;
  if (ib != ic) {
    fail<Tr>("ERROR IN MTREE, IB .NE. IC");
    return;
  }
  int ichk = 0;
  da_impl::alloc_one<T, typename Tr::base>(s, ichk, "$$MTREE $$", da_impl::stored_name("$$MTREE $$", 1), s.nomax,
                                           s.nvmax, da_impl::alloc_kind::one);
  if (guard<Tr>() && da_impl::handle_check<T, typename Tr::base>(s, 1)) {
    const int p1 = s.idapo[1];
    if (!s.accumulator_clean) std::fill(s.cc.data() + p1, s.cc.data() + p1 + s.idalm[1], T{});
    s.accumulator_clean = false;
  }

  // Marks on the work vector, one position per monomial number.
  T* const cc = s.cc.data();
  cc[1] = T{1};
  for (int i = 0; i < ib; ++i) {
    if (s.nomax == 1) {
      for (int m = 2; m <= invc + 1; ++m) cc[m] = T{1};
      continue;
    }
    const int h = mb[ix(i)];
    const int p = s.idapo[ix(h)];
    for (int k = p; k < p + s.idall[ix(h)]; ++k) {
      const int m = da_arith::monomial_at(s, k);
      if (s.ieo[ix(m)] <= inob) cc[m] = T{1};
    }
  }

  // Every marked monomial gets a marked father: one order lower in some
  // variable, else in its highest variable. Each pass reaches one order down.
  static exponent_array jjy;
  const int base = s.nomax + 1;
  const int split = (s.nvmax + 1) / 2;
  const auto position = [&](const exponent_array& e) {
    int ic1 = 0, ic2 = 0;
    da_impl::encode(base, split, s.nvmax, e, ic1, ic2);
    return s.ia1[ix(ic1)] + s.ia2[ix(ic2)];
  };
  for (int pass = 0; pass < inob; ++pass) {
    for (int m = 1; m <= s.nmmax; ++m) {
      if (Tr::mark_value(cc[m]) < 0.5) continue;
      jjy.fill(0);
      da_impl::decode(base, split, s.nvmax, s.i_1[m], s.i_2[m], jjy);
      int jnon = 0;
      bool fathered = false;
      for (int j = 1; j <= invb && !fathered; ++j) {
        if (jjy[ix(j - 1)] == 0) continue;
        jnon = j;
        --jjy[ix(j - 1)];
        const int p = position(jjy);
        ++jjy[ix(j - 1)];
        fathered = Tr::mark_value(cc[p]) >= 0.5;
      }
      if (fathered || jnon == 0) continue;
      --jjy[ix(jnon - 1)];
      cc[position(jjy)] = T{1};
    }
  }

  da_impl::dapac<T, typename Tr::base>(s, ichk);
  const int ntermf = s.idall[ix(ichk)];

  jjy.fill(0);
  for (int i = 0; i < ib; ++i) {
    T b{};
    da_arith::dapek<T, Tr>(s, mb[ix(i)], jjy, b);
    const int p = s.idapo[ix(mc[ix(i)])];
    s.i_1[p] = 0;
    s.i_2[p] = 0;
    s.cc[p] = b;
  }
  T f0{};
  da_arith::dapek<T, Tr>(s, ichk, jjy, f0);
  if (Tr::mark_value(f0) > 0.5)
    da_arith::dapok<T, Tr>(s, ichk, jjy, T{-1});
  else
    fail<Tr>(Tr::mtree_zeroth);

  // Depth-first walk over the marked monomials; a monomial is recorded (and
  // its mark turned to -1) when first reached.
  static std::array<int, 201> jv;
  std::fill(jv.begin(), jv.begin() + inob + 1, 0);
  const int room = s.idalm[ix(mc[0])];
  int nterm = 1;
  int level = 0;
  double f = 1.0;
  while (true) {
    if (level == 0 && f <= 0.5) break;
    if (level < inob && f > 0.5 && invb >= 1) {
      ++level;
      ++jjy[0];
      jv[ix(level)] = 1;
    } else if (level == 0) {
      break;
    } else if (jv[ix(level)] == invb) {
      --jjy[ix(invb - 1)];
      jv[ix(level)] = 0;
      --level;
      f = 0.0;
      continue;
    } else {
      --jjy[ix(jv[ix(level)] - 1)];
      ++jv[ix(level)];
      ++jjy[ix(jv[ix(level)] - 1)];
    }
    T value{};
    da_arith::dapek<T, Tr>(s, ichk, jjy, value);
    f = Tr::mark_value(value);
    if (f <= 0.5) continue;
    ++nterm;
    if (nterm > room) {
      fail<Tr>("ERROR IN MTREE, NTERM TOO LARGE");
      da_impl::release_one<T, typename Tr::base>(s, ichk, false);
      return;
    }
    da_arith::dapok<T, Tr>(s, ichk, jjy, T{-1});
    for (int i = 0; i < ib; ++i) {
      T c{};
      da_arith::dapek<T, Tr>(s, mb[ix(i)], jjy, c);
      const int p = s.idapo[ix(mc[ix(i)])] + nterm - 1;
      s.i_1[p] = level;
      s.i_2[p] = jv[ix(level)];
      s.cc[p] = c;
    }
  }
  for (int i = 0; i < ib; ++i) s.idall[ix(mc[ix(i)])] = nterm;

  if (nterm != ntermf || nterm != s.idall[ix(ichk)])
    fail<Tr>(record_io::format_line("(a,3(1x,i8))", {Tr::mtree_count, nterm, ntermf, s.idall[ix(ichk)]}));
  const int pk = s.idapo[ix(ichk)];
  for (int k = 0; k < std::min(nterm, s.idalm[ix(ichk)]); ++k)
    if (Tr::magnitude(s.cc[pk + k] + T{1}) > 1e-7) fail<Tr>("ERROR IN MTREE, NOT ALL TERMS IN ICHK ARE -1");
  da_impl::release_one<T, typename Tr::base>(s, ichk, false);
}

// One evaluation: y[i] = component i at the point xt (coordinates from 1).
// xm[d] holds the value of the latest monomial of order d.
template <class T>
void evaluate(const store_t<T>& s, std::span<const int> mc, int ic, const std::array<T, 200>& xt,
              std::span<T> y) {
  static std::array<T, 201> xm;
  for (int i = 0; i < ic; ++i) y[ix(i)] = s.cc[s.idapo[ix(mc[ix(i)])]];
  xm[0] = T{1};
  const int p0 = s.idapo[ix(mc[0])];
  const int n = s.idall[ix(mc[0])];
  for (int k = 1; k < n; ++k) {
    const int level = s.i_1[p0 + k];
    const int v = s.i_2[p0 + k];
    // Only a tree's codes are read; anything else is not followed.
    if (level < 1 || level > 200 || v < 1 || v > 200) continue;
    const T t = xm[ix(level - 1)] * xt[ix(v - 1)];
    xm[ix(level)] = t;
    for (int i = 0; i < ic; ++i) y[ix(i)] = y[ix(i)] + s.cc[s.idapo[ix(mc[ix(i)])] + k] * t;
  }
}

// Every tree handle must have been handed out, and the tree's codes must stay
// within the evaluators' arrays.
template <class T, class Tr>
bool tree_known(store_t<T>& s, std::span<const int> mc, int ic) {
  for (int i = 0; i < ic; ++i)
    if (!da_arith::known<T, Tr>(s, mc[ix(i)])) return false;
  return true;
}

// The point's coordinates beyond those given read as 0.
template <class T>
void load_point(std::array<T, 200>& xt, std::span<const T> x, int n) {
  xt.fill(T{});
  std::copy_n(x.begin(), std::min<std::size_t>({ix(std::max(n, 0)), x.size(), xt.size()}), xt.begin());
}

template <class T, class Tr = arith_traits<T>>
void ppush(store_t<T>& s, std::span<const int> mc, int ic, std::span<const T> x, std::span<T> y) {
  if (!guard<Tr>()) return;
  if (!sizes_fit<Tr>("PPUSH", {{mc.size(), ic}, {y.size(), ic}}, false) || !tree_known<T, Tr>(s, mc, ic)) return;
  static std::array<T, 200> xt;
  load_point(xt, x, ic);
  evaluate(s, mc, ic, xt, y);
  for (int i = 0; i < std::min(ic, s.nvmax); ++i) {
    if (Tr::magnitude(y[ix(i)]) > precision_constants::da_absolute_aperture && precision_constants::check_da) {
      Tr::clear_stable();
      da_impl::put_stdout({"unstable in ppush ", i + 1, y[ix(i)]});
    }
  }
}

// One tree at a point, as evaluate does it for ic = 1: the map trackers call
// this many times a step, so the point's zero tail is cleared only as far as
// the previous call had filled it.
template <class T>
void evaluate1(const store_t<T>& s, int mc, std::span<const T> x, int nv, T& y) {
  static std::array<T, 200> xt{};
  static std::size_t filled = xt.size();
  const std::size_t m = std::min<std::size_t>({ix(std::max(nv, 0)), x.size(), xt.size()});
  std::copy_n(x.begin(), m, xt.begin());
  if (filled > m) std::fill(xt.begin() + static_cast<std::ptrdiff_t>(m), xt.begin() + static_cast<std::ptrdiff_t>(filled), T{});
  filled = m;
  static std::array<T, 201> xm;
  const int p0 = s.idapo[ix(mc)];
  const int n = s.idall[ix(mc)];
  const T* cc = &s.cc[p0];
  const int* i1 = &s.i_1[p0];
  const int* i2 = &s.i_2[p0];
  T r = cc[0];
  xm[0] = T{1};
  for (int k = 1; k < n; ++k) {
    const int level = i1[k];
    const int v = i2[k];
    if (level < 1 || level > 200 || v < 1 || v > 200) continue;
    const T t = xm[ix(level - 1)] * xt[ix(v - 1)];
    xm[ix(level)] = t;
    r = r + cc[k] * t;
  }
  y = r;
}

template <class T, class Tr = arith_traits<T>>
void ppush1(store_t<T>& s, int mc, std::span<const T> x, T& y) {
  if (!guard<Tr>() || !da_arith::known<T, Tr>(s, mc)) return;
  evaluate1(s, mc, x, s.nvmax, y);
  if (Tr::magnitude(y) > precision_constants::da_absolute_aperture && precision_constants::check_da) {
    Tr::clear_stable();
    std::vector<record_io::item> items{std::string_view("unstable in ppush1 "), y};
    for (int v = 0; v < s.nvmax; ++v) items.emplace_back(ix(v) < x.size() ? x[ix(v)] : T{});
    record_io::write_record(record_io::stdout_unit, record_io::list_directed_record(items));
  }
}

template <class T, class Tr = arith_traits<T>>
void ppushprint(store_t<T>& s, std::span<const int> mc, int ic, int mf, int& jc, std::string_view title) {
  if (!guard<Tr>() || mf <= 0) return;
  if (!sizes_fit<Tr>("PPUSHPRINT", {{mc.size(), ic}}, false) || !tree_known<T, Tr>(s, mc, ic)) return;
  std::string t(title.substr(0, std::min<std::size_t>(title.size(), 20)));
  t.resize(20, ' ');
  record_io::write_record(mf, record_io::list_directed_line({0, 0, jc + 1, 0, std::string_view(t)}));
  for (int i = 0; i < ic; ++i) {
    ++jc;
    record_io::write_record(mf, record_io::list_directed_line({jc, 0, 0, s.cc[s.idapo[ix(mc[ix(i)])]]}));
  }
  const int p0 = s.idapo[ix(mc[0])];
  for (int k = 1; k < s.idall[ix(mc[0])]; ++k) {
    for (int i = 0; i < ic; ++i) {
      ++jc;
      record_io::write_record(
          mf, record_io::list_directed_line({jc, s.i_1[p0 + k], s.i_2[p0 + k], s.cc[s.idapo[ix(mc[ix(i)])] + k]}));
    }
  }
}

// Entry n (from 0) of the flat arrays: the constants first, then one block of
// ic entries per later term. Nothing is written beyond the arrays given.
template <class T, class Tr = arith_traits<T>>
void ppushstore(store_t<T>& s, std::span<const int> mc, int ic, std::span<T> coef, std::span<int> order,
                std::span<int> var) {
  if (ic < 1 || ix(ic) > mc.size() || !tree_known<T, Tr>(s, mc, ic)) return;
  const std::size_t room = std::min({coef.size(), order.size(), var.size()});
  const int p0 = s.idapo[ix(mc[0])];
  const int n = s.idall[ix(mc[0])];
  for (int k = 0; k < n; ++k) {
    for (int i = 0; i < ic; ++i) {
      const std::size_t e = ix(k) * ix(ic) + ix(i);
      if (e >= room) return;
      order[e] = k == 0 ? 0 : s.i_1[p0 + k];
      var[e] = k == 0 ? 0 : s.i_2[p0 + k];
      coef[e] = s.cc[s.idapo[ix(mc[ix(i)])] + k];
    }
  }
}

template <class T, class Tr = arith_traits<T>>
void ppushgetn(store_t<T>& s, std::span<const int> mc, int ic, int& ntot) {
  if (mc.empty() || !da_arith::known<T, Tr>(s, mc[0])) return;
  ntot = s.idall[ix(mc[0])] * ic;
}

// --- composition ------------------------------------------------------------------

// ma := mb o mc for a result that shares no vector with an input.
template <class T, class Tr = arith_traits<T>>
void dacctt(store_t<T>& s, std::span<const int> mb, int ib, std::span<const int> mc, int ic, std::span<const int> ma,
            int ia) {
  if (!guard<Tr>()) return;
  if (!sizes_fit<Tr>("DACCT", {{ma.size(), ia}, {mb.size(), ib}, {mc.size(), ic}}, true)) return;
  int ino = 0, inv = 0, inob = 0, invb = 0, inoc = 0, invc = 0;
  lookup<T, Tr>(s, ma[0], ino, inv);
  lookup<T, Tr>(s, mb[0], inob, invb);
  lookup<T, Tr>(s, mc[0], inoc, invc);
  if (!Tr::stable()) return;
  da_impl::damch<T, typename Tr::base>(s, ma, ia);
  da_impl::damch<T, typename Tr::base>(s, mb, ib);
  if (ia != ib)
    fail<Tr>("ERROR IN DACCT, IA .NE. IB");
  else if (ic != invb)
    fail<Tr>("ERROR IN DACCT, IC.NE.INVB");

  handle_map icc{};
  std::array<int, 201> ladder{};
  alloc_map<T, Tr>(s, icc, ib, "$$DACCT $$", s.nomax, s.nvmax);
  alloc_map<T, Tr>(s, ladder, s.nomax + 1, "$$DAMON $$", inoc, invc);
  mtree<T, Tr>(s, mb, ib, std::span<const int>(icc.data(), ix(ib)), ib);

  // After a size error the engine is stopped: nothing below may change the
  // result, and the tree was never written.
  const bool live = Tr::stable();
  for (int i = 0; i < ia; ++i) {
    const T c0 = live ? s.cc[s.idapo[ix(icc[ix(i)])]] : T{};
    da_arith::dacon<T, Tr>(s, ma[ix(i)], c0);
  }
  da_arith::dacon<T, Tr>(s, ladder[0], T{1});
  if (live && Tr::stable()) {
    const double eps = Tr::eps();
    const int p0 = s.idapo[ix(icc[0])];
    const int n = s.idall[ix(icc[0])];
    // Many monomials: each component's sum is kept dense, one slot a
    // monomial, and packed once, instead of merged into the packed result
    // monomial by monomial: the same additions in the same order (a sum
    // that falls below eps on the way is kept until the end).
    const bool dense = s.nomax > 1 && 8L * n > s.nmmax;
    const auto width = static_cast<std::size_t>(s.nmmax) + 1;
    std::vector<T> sums(dense ? width * ix(ia) : 0, T{});
    if (dense)
      for (int k = 0; k < ia; ++k) {
        const int h = ma[ix(k)];
        for (int q = s.idapo[ix(h)]; q < s.idapo[ix(h)] + s.idall[ix(h)]; ++q)
          sums[ix(k) * width + ix(da_arith::monomial_at(s, q))] = s.cc[q];
      }
    for (int m = 1; m < n; ++m) {
      const int level = s.i_1[p0 + m];
      const int v = s.i_2[p0 + m];
      // Formed for every entry: later entries extend it.
      da_arith::damul<T, Tr>(s, ladder[ix(level - 1)], mc[ix(v - 1)], ladder[ix(level)]);
      const int h = ladder[ix(level)];
      for (int k = 0; k < ia; ++k) {
        const T c = s.cc[s.idapo[ix(icc[ix(k)])] + m];
        if (!(Tr::magnitude(c) > eps)) continue;
        if (!dense) {
          da_arith::dacma<T, Tr>(s, ma[ix(k)], h, c, ma[ix(k)]);
          continue;
        }
        T* const row = sums.data() + ix(k) * width;
        for (int q = s.idapo[ix(h)]; q < s.idapo[ix(h)] + s.idall[ix(h)]; ++q) {
          const auto slot = ix(da_arith::monomial_at(s, q));
          row[slot] = row[slot] + s.cc[q] * c;
        }
      }
    }
    if (dense)
      for (int k = 0; k < ia; ++k) {
        std::copy(sums.begin() + static_cast<std::ptrdiff_t>(ix(k) * width + 1),
                  sums.begin() + static_cast<std::ptrdiff_t>((ix(k) + 1) * width), s.cc.data() + 1);
        s.accumulator_clean = false;
        da_impl::dapac<T, typename Tr::base>(s, ma[ix(k)]);
      }
  }
  release_map<T, Tr>(s, ladder, s.nomax + 1);
  release_map<T, Tr>(s, icc, ib);
}

// ma := mb o mc. A result sharing any vector with an input is built in
// temporaries and copied, cut at nocut.
template <class T, class Tr = arith_traits<T>>
void dacct(store_t<T>& s, std::span<const int> mb, int ib, std::span<const int> mc, int ic, std::span<const int> ma,
           int ia) {
  if (!guard<Tr>()) return;
  if (!sizes_fit<Tr>("DACCT", {{ma.size(), ia}, {mb.size(), ib}, {mc.size(), ic}}, true)) return;
  if (!any_shared(ma, ia, mb, ib) && !any_shared(ma, ia, mc, ic)) {
    dacctt<T, Tr>(s, mb, ib, mc, ic, ma, ia);
    return;
  }
  int no = 0, nv = 0;
  if (!lookup<T, Tr>(s, ma[0], no, nv)) return;
  handle_map monx{};
  alloc_map<T, Tr>(s, monx, ia, "$$DAJUNK$$", no, nv);
  dacctt<T, Tr>(s, mb, ib, mc, ic, std::span<const int>(monx.data(), ix(ia)), ia);
  for (int i = 0; i < ia; ++i) da_arith::dacop<T, Tr>(s, monx[ix(i)], ma[ix(i)]);
  release_map<T, Tr>(s, monx, ia);
}

// --- inversion --------------------------------------------------------------------

// The exponent array naming x_j over the first n slots (j = 0: the constant).
inline void name_variable(exponent_array& jj, int n, int j) {
  std::fill(jj.begin(), jj.begin() + std::min(n, exponent_slots), 0);
  if (j >= 1 && j <= exponent_slots) jj[ix(j - 1)] = 1;
}

// mb := the inverse of ma, for an ma without constant part and an mb sharing
// no vector with it.
template <class T, class Tr = arith_traits<T>>
void dainvt(store_t<T>& s, std::span<const int> ma, int ia, std::span<const int> mb, int ib) {
  if (!guard<Tr>()) return;
  if (!sizes_fit<Tr>("DAINV", {{ma.size(), ia}, {mb.size(), ib}}, true)) return;
  int inoa = 0, inva = 0, inob = 0, invb = 0;
  lookup<T, Tr>(s, ma[0], inoa, inva);
  lookup<T, Tr>(s, mb[0], inob, invb);
  if (!Tr::stable()) return;
  da_impl::damch<T, typename Tr::base>(s, ma, ia);
  da_impl::damch<T, typename Tr::base>(s, mb, ib);
  for (int i = 0; i < ib; ++i) da_arith::dacon<T, Tr>(s, mb[ix(i)], T{});
  if (ib != ia)
    fail<Tr>("ERROR IN DAINV, IA .NE. IB");
  else if (ia != inva || ib != invb)
    fail<Tr>("ERROR IN DAINV, IA.NE.INVA.OR.IB.NE.INVB");

  handle_map ms{};
  handle_map ml{};
  alloc_map<T, Tr>(s, ms, ia, "$$INV   $$", inoa, inva);
  alloc_map<T, Tr>(s, ml, ia, "$$INVL  $$", inoa, inva);
  const auto release = [&] {
    release_map<T, Tr>(s, ml, ia);
    release_map<T, Tr>(s, ms, ia);
  };
  // After a size error nothing below could change ma or mb.
  if (!guard<Tr>()) {
    release();
    return;
  }

  static std::array<T, max_components * max_components> aa;
  static std::array<T, max_components * max_components> ai;
  const auto at = [](int i, int j) { return ix(i - 1) + ix(j - 1) * max_components; };
  exponent_array jj{};
  const double eps = Tr::eps();
  for (int i = 1; i <= ib; ++i) {
    for (int j = 1; j <= ib; ++j) {
      name_variable(jj, ib, j);
      T a{};
      da_arith::dapek<T, Tr>(s, ma[ix(i - 1)], jj, a);
      if (Tr::magnitude(a) > eps) da_arith::dapok<T, Tr>(s, ma[ix(i - 1)], jj, T{});
      aa[at(i, j)] = a;
    }
    da_arith::dacmu<T, Tr>(s, ma[ix(i - 1)], Tr::minus_one, ma[ix(i - 1)]);
  }

  int ier = 0;
  Tr::invert(aa, ai, ia, max_components, ier);
  if (ier == 132) {
    // Check mode fails quietly: no debug-stop note.
    if (precision_constants::check_da) {
      Tr::clear_stable();
      Tr::clear_check_stable();
      constexpr std::string_view lost = "ERROR IN ROUTINE DAINV, ier=132 in matinv";
      precision_constants::set_messagelost(lost);
      da_impl::put_stdout({lost});
      release();
      return;
    }
    fail<Tr>("ERROR IN ROUTINE DAINV");
  }

  constexpr double epsmac = 1.0e-7;
  constexpr double threshold = 100.0 * epsmac;
  bool checked = true;
  for (int i = 1; i <= ib && checked; ++i) {
    for (int j = 1; j <= ib; ++j) {
      name_variable(jj, ib, 0);
      T prod{};
      for (int k = 1; k <= ib; ++k) prod = prod + aa[at(i, k)] * ai[at(k, j)];
      if (i == j) prod = prod - T{1};
      if (Tr::magnitude(prod) > threshold) {
        da_impl::put_stdout({Tr::inverse_check_note, Tr::magnitude(prod), threshold});
        if (precision_constants::check_da) {
          Tr::clear_stable();
          precision_constants::set_messagelost(Tr::inverse_check_lost);
          release();
          return;
        }
        fail<Tr>(Tr::inverse_check_line(i, j, prod, epsmac));
        checked = false;
        break;
      }
      jj[ix(j - 1)] = 1;
      da_arith::dapok<T, Tr>(s, mb[ix(i - 1)], jj, ai[at(i, j)]);
      da_arith::dapok<T, Tr>(s, ml[ix(i - 1)], jj, ai[at(i, j)]);
    }
  }

  // Pass n: mb := L^-1 o (id - N o mb), right through order n. Without a
  // nonlinear part N every pass gives L^-1 back to the last bit.
  bool linear = true;
  for (int i = 0; i < ia && linear; ++i) linear = s.idall[ix(ma[ix(i)])] == 0;
  if (s.nocut >= 2 && !linear) {
    const int nc = s.nocut;
    const std::span<const int> vs(ms.data(), ix(ia));
    const std::span<const int> vl(ml.data(), ix(ia));
    for (int n = 2; n <= nc; ++n) {
      s.nocut = n;
      dacct<T, Tr>(s, ma, ia, mb, ib, vs, ia);
      for (int j = 1; j <= ib; ++j) {
        name_variable(jj, ib, j);
        T v{};
        da_arith::dapek<T, Tr>(s, ms[ix(j - 1)], jj, v);
        da_arith::dapok<T, Tr>(s, ms[ix(j - 1)], jj, v + T{1});
      }
      dacct<T, Tr>(s, vl, ia, vs, ia, mb, ib);
    }
    s.nocut = nc;
  }

  for (int i = 1; i <= ib; ++i) {
    da_arith::dacmu<T, Tr>(s, ma[ix(i - 1)], Tr::minus_one, ma[ix(i - 1)]);
    for (int j = 1; j <= ib; ++j) {
      name_variable(jj, ib, j);
      da_arith::dapok<T, Tr>(s, ma[ix(i - 1)], jj, aa[at(i, j)]);
    }
  }
  release();
}

// The shared entry of inversion and partial inversion: constant parts taken
// off (and put back when the result is apart from the input); a result that
// shares any vector with the input is built in temporaries, and then the
// input keeps its constant parts cleared.
template <class T, class Tr, class Work>
void invert_entry(store_t<T>& s, std::span<const int> ma, int ia, std::span<const int> mb, int ib, Work&& work) {
  static constexpr exponent_array jj{};
  if (!any_shared(ma, ia, mb, ib)) {
    std::array<T, max_components> x{};
    for (int i = 0; i < ia; ++i) {
      da_arith::dapek<T, Tr>(s, ma[ix(i)], jj, x[ix(i)]);
      da_arith::dapok<T, Tr>(s, ma[ix(i)], jj, T{});
    }
    work(mb);
    for (int i = 0; i < ia; ++i) da_arith::dapok<T, Tr>(s, ma[ix(i)], jj, x[ix(i)]);
    return;
  }
  int no = 0, nv = 0;
  if (!lookup<T, Tr>(s, mb[0], no, nv)) return;
  for (int i = 0; i < ia; ++i) da_arith::dapok<T, Tr>(s, ma[ix(i)], jj, T{});
  handle_map ml{};
  alloc_map<T, Tr>(s, ml, ib, "$$DAJUNK$$", no, nv);
  work(std::span<const int>(ml.data(), ix(ib)));
  for (int i = 0; i < ib; ++i) da_arith::dacop<T, Tr>(s, ml[ix(i)], mb[ix(i)]);
  release_map<T, Tr>(s, ml, ib);
}

template <class T, class Tr = arith_traits<T>>
void dainv(store_t<T>& s, std::span<const int> ma, int ia, std::span<const int> mb, int ib) {
  if (!guard<Tr>()) return;
  if (!sizes_fit<Tr>("DAINV", {{ma.size(), ia}, {mb.size(), ib}}, true)) return;
  invert_entry<T, Tr>(s, ma, ia, mb, ib, [&](std::span<const int> r) { dainvt<T, Tr>(s, ma, ia, r, ib); });
}

// mb := the partial inverse of ma: component i with jx[i] != 0 exchanged.
template <class T, class Tr = arith_traits<T>>
void dapint(store_t<T>& s, std::span<const int> ma, int ia, std::span<const int> mb, int ib, std::span<const int> jx) {
  if (!guard<Tr>()) return;
  if (!sizes_fit<Tr>("DAPIN", {{ma.size(), ia}, {mb.size(), ib}, {jx.size(), ia}}, true)) return;
  int inoa = 0, inva = 0;
  if (!lookup<T, Tr>(s, ma[0], inoa, inva)) return;
  handle_map mn{};
  handle_map mi{};
  handle_map me{};
  alloc_map<T, Tr>(s, mn, ia, "$$PIN1  $$", inoa, inva);
  alloc_map<T, Tr>(s, mi, ia, "$$PIN2  $$", inoa, inva);
  alloc_map<T, Tr>(s, me, ia, "$$PIN3  $$", inoa, inva);
  exponent_array jj{};
  for (int i = 1; i <= ia; ++i) {
    name_variable(jj, s.nvmax, i);
    da_arith::dapok<T, Tr>(s, me[ix(i - 1)], jj, T{1});
  }
  for (int i = 0; i < ia; ++i) {
    da_arith::dacop<T, Tr>(s, ma[ix(i)], mn[ix(i)]);
    if (jx[ix(i)] == 0) da_arith::dacop<T, Tr>(s, me[ix(i)], mn[ix(i)]);
  }
  const std::span<const int> vn(mn.data(), ix(ia));
  const std::span<const int> vi(mi.data(), ix(ia));
  const std::span<const int> ve(me.data(), ix(ia));
  dainv<T, Tr>(s, vn, ia, vi, ia);
  for (int i = 0; i < ia; ++i)
    if (jx[ix(i)] == 0) da_arith::dacop<T, Tr>(s, ma[ix(i)], me[ix(i)]);
  dacct<T, Tr>(s, ve, ia, vi, ia, mb, ib);
  release_map<T, Tr>(s, me, ia);
  release_map<T, Tr>(s, mi, ia);
  release_map<T, Tr>(s, mn, ia);
}

template <class T, class Tr = arith_traits<T>>
void dapin(store_t<T>& s, std::span<const int> ma, int ia, std::span<const int> mb, int ib, std::span<const int> jx) {
  if (!guard<Tr>()) return;
  if (!sizes_fit<Tr>("DAPIN", {{ma.size(), ia}, {mb.size(), ib}, {jx.size(), ia}}, true)) return;
  invert_entry<T, Tr>(s, ma, ia, mb, ib, [&](std::span<const int> r) { dapint<T, Tr>(s, ma, ia, r, ib, jx); });
}

}  // namespace vok::da_maps
