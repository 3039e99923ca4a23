// Exchange of the caller's time-like pair with the library's last plane.

#include <algorithm>
#include <array>

#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/lie/lielib_kolp_vimo_work.hpp"

namespace vok::lielib_kolp_vimo {

namespace pc = vok::precision_constants;
namespace da = vok::dabnew;
using detail::ux;

namespace {

// Without a recorded position (nt_pos 0) the exchange would address
// variable 0: nothing is needed then.
bool flip_needed() { return pc::stable_da && nt_pos >= 1 && npt_pos >= 1 && nt_pos < nd2 - 1; }

// The exchange map and its inverse, for one call.
struct exchange {
  std::array<int, 8> x{}, xi{};
  exchange() {
    etallnom(x, nd2);
    etallnom(xi, nd2);
    if (pc::stable_da) etini(x);
    da::davar(x[ux(npt_pos - 1)], 0.0, ndpt);
    da::davar(x[ux(nt_pos - 1)], 0.0, ndt);
    da::davar(x[ux(ndpt - 1)], 0.0, npt_pos);
    da::davar(x[ux(ndt - 1)], 0.0, nt_pos);
    etinv(map(), inverse());
  }
  ~exchange() {
    da::dadal(xi, nd2);
    da::dadal(x, nd2);
  }
  exchange(const exchange&) = delete;
  exchange& operator=(const exchange&) = delete;
  std::span<const int> map() const { return {x.data(), ux(nd2)}; }
  std::span<const int> inverse() const { return {xi.data(), ux(nd2)}; }
  std::span<const int> pick(int i) const { return i == 1 ? inverse() : map(); }
};

int plane_of(int v) { return v % 2 == 1 ? (v + 1) / 2 : v / 2; }

}  // namespace

void get_flip_info(int& nt, int& npt) {
  nt = nt_pos;
  npt = npt_pos;
}

void flip(std::span<const int> in, std::span<const int> out) {
  if (!flip_needed()) return;
  const exchange e;
  simil(e.map(), in, e.inverse(), out);
}

void flipflo(std::span<const int> in, std::span<const int> out, int i) {
  if (!flip_needed()) return;
  const exchange e;
  trxflo(in, out, e.pick(i));
}

void flip_i(int in, int out, int i) {
  if (!flip_needed()) return;
  const exchange e;
  trx(in, out, e.pick(i));
}

void flip_real_array(std::span<const double> in, std::span<double> out, int /*i*/) {
  if (!flip_needed()) return;
  const int n = std::min(nd, 4);
  std::array<double, 4> work{};
  for (int k = 0; k < n; ++k) work[ux(k)] = out[ux(k)] = in[ux(k)];
  const int c = plane_of(npt_pos), last = plane_of(ndpt);
  out[ux(last - 1)] = work[ux(c - 1)];
  out[ux(c - 1)] = work[ux(last - 1)];
}

void flip_resonance(std::span<const std::array<int, 4>> in, std::span<std::array<int, 4>> out, int /*i*/) {
  if (!flip_needed()) return;
  const std::size_t cols = std::min<std::size_t>({in.size(), out.size(), 100});
  const int c = plane_of(npt_pos), last = plane_of(ndpt);
  for (std::size_t j = 0; j < cols; ++j) {
    const std::array<int, 4> work = in[j];
    out[j] = in[j];
    out[j][ux(last - 1)] = work[ux(c - 1)];
    out[j][ux(c - 1)] = work[ux(last - 1)];
  }
}

}  // namespace vok::lielib_kolp_vimo
