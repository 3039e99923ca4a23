// Composition, inversion and coordinate changes of maps held as arrays of DA
// vectors, with parameters completed by the identity.

#include <algorithm>
#include <array>
#include <string>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_access.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/da/dabnew_maps.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"

namespace vok::lielib_kolp_vimo {

namespace pc = vok::precision_constants;
namespace da = vok::dabnew;

namespace {

constexpr int max_vars = 100;
using handles = std::array<int, max_vars>;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// The substitution lists hold 100 handles: a larger map would write past them.
// A map of no components (the series-only start has nd2 = 0) is allowed here;
// the map forms then have nothing to compute.
bool size_ok(const char* routine, int n) {
  if (n >= 0 && n <= nv && nv <= max_vars) return true;
  sim_utils::out_io(sim_utils::s_error, routine,
                    "map size " + std::to_string(n) + " outside 0 to nv = " + std::to_string(nv) + " (at most 100)");
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return false;
}

// Vectors owned for one call; released last first.
struct work_vectors {
  handles h{};
  int n = 0;
  work_vectors(int count, bool from_daall0) : n(std::clamp(count, 0, max_vars)) {
    if (from_daall0) etallnom(h, n);
    else etall(h, n);
  }
  ~work_vectors() { da::dadal(h, n); }
  work_vectors(const work_vectors&) = delete;
  work_vectors& operator=(const work_vectors&) = delete;
  std::span<const int> view() const { return {h.data(), ux(n)}; }
  int operator[](int i) const { return h[ux(i)]; }
};

// (m(1..n), z_{n+1..nv}) in list; the identity vectors live in ident.
void complete(std::span<const int> m, int n, const work_vectors& ident, handles& list) {
  std::copy_n(m.begin(), n, list.begin());
  for (int j = 0; j < ident.n; ++j) {
    da::davar(ident[j], 0.0, n + j + 1);
    list[ux(n + j)] = ident[j];
  }
}

void compose(std::span<const int> x, int nx, int n, std::span<const int> y, std::span<const int> w) {
  const work_vectors ident(nv - n, true);
  handles list{};
  complete(y, n, ident, list);
  da::dacct(x, nx, std::span<const int>(list.data(), ux(nv)), nv, w, nx);
}

template <class Invert>
void invert(std::span<const int> x, std::span<const int> y, int n, Invert inv) {
  const work_vectors ident(nv - n, true);
  const work_vectors rows(nv - n, true);
  handles in{};
  handles out{};
  complete(x, n, ident, in);
  std::copy_n(y.begin(), n, out.begin());
  std::copy_n(rows.h.begin(), rows.n, out.begin() + n);
  inv(std::span<const int>(in.data(), ux(nv)), std::span<const int>(out.data(), ux(nv)));
}

}  // namespace

void etcct(std::span<const int> x, std::span<const int> y, std::span<const int> w) { getcct(x, y, w, nd2); }

void getcct(std::span<const int> x, std::span<const int> y, std::span<const int> w, int n) {
  if (!pc::stable_da || !size_ok("getcct", n) || n == 0) return;
  compose(x, n, n, y, w);
}

void trx(int h, int rh, std::span<const int> y) { gtrx(h, rh, y, nd2); }

void gtrx(int h, int rh, std::span<const int> y, int n) {
  if (!pc::stable_da || !size_ok("gtrx", n)) return;
  const std::array<int, 1> hs{h};
  const std::array<int, 1> rs{rh};
  compose(hs, 1, n, y, rs);
}

void simil(std::span<const int> a, std::span<const int> x, std::span<const int> ai, std::span<const int> y) {
  if (!pc::stable_da || !size_ok("simil", nd2) || nd2 == 0) return;
  const work_vectors w(nd2, true);
  const work_vectors v(nd2, true);
  etcct(a, x, w.view());
  etcct(w.view(), ai, v.view());
  for (int i = 0; i < nd2; ++i) da::dacop(v[i], y[ux(i)]);
}

void etinv(std::span<const int> x, std::span<const int> y) { getinv(x, y, nd2); }

void getinv(std::span<const int> x, std::span<const int> y, int n) {
  if (!pc::stable_da || !size_ok("getinv", n) || n == 0) return;
  invert(x, y, n, [](std::span<const int> in, std::span<const int> out) { da::dainv(in, nv, out, nv); });
}

void etpin(std::span<const int> x, std::span<const int> y, std::span<const int> jj) {
  if (!pc::stable_da || !size_ok("etpin", nd2) || nd2 == 0) return;
  invert(x, y, nd2, [jj](std::span<const int> in, std::span<const int> out) { da::dapin(in, nv, out, nv, jj); });
}

void trxflo(std::span<const int> h, std::span<const int> ht, std::span<const int> y) {
  if (!pc::stable_da || !size_ok("trxflo", nd2) || nd2 == 0) return;
  const work_vectors yi(nd2, true);
  const work_vectors hy(nd2, true);
  const work_vectors b(2, false);
  etinv(y, yi.view());
  etcct(h, y, hy.view());
  for (int i = 0; i < nd2; ++i) da::daclr(ht[ux(i)]);
  for (int i = 0; i < nd2; ++i) {
    for (int k = 0; k < nd2; ++k) {
      da::dader(k + 1, yi[i], b[0]);
      trx(b[0], b[1], y);
      da::damul(b[1], hy[k], b[0]);
      da::daadd(b[0], ht[ux(i)], b[1]);
      da::dacop(b[1], ht[ux(i)]);
    }
  }
}

}  // namespace vok::lielib_kolp_vimo
