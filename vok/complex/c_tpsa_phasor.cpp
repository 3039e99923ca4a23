// The phasor basis: per oscillating or modulated plane, h+- = (x +- i p)/s,
// and the map from phasor to ordinary coordinates.

#include <array>
#include <cmath>
#include <complex>

#include "record_io/list_directed.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/da/c_dabnew.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace df = vok::definition;

constexpr cplx i_unit{0.0, 1.0};

// Oscillating planes 1..ndt first, then the modulated planes nd..nd-rf+1; a
// coasting plane between them is left alone.
template <class Fn>
void for_each_phasor_plane(Fn&& fn) {
  for (int j = 1; j <= ndt; ++j) fn(j);
  for (int j = nd; j >= nd - rf + 1; --j) fn(j);
}

}  // namespace

c_damap from_phasor(int k) {
  c_damap r;
  if (!cd::c_stable_da) return r;
  const int l0 = df::c_master;
  r.n = nd2;
  c_assmap(r);
  c_identityequalmap(r, 1);
  c_damap t;
  t.n = nd2;
  alloc_c_damap(t);

  if (!symp) {
    double s = 1.0;
    if (std::abs(n_cai) <= 1.5) {
      if (n_cai.imag() != -1.0)
        vok_stop(record_io::list_directed_line({"n_cai can only be -2i or -i "}));
      s = std::sqrt(2.0);
    }
    for_each_phasor_plane([&](int j) {
      const int a = 2 * j - 1;
      const int b = 2 * j;
      equal(r.v[a], (c_dputint0r(0.5, a) + c_dputint0r(0.5, b)) * s);
      equal(r.v[b], ((c_dputint0r(0.5, a) - c_dputint0r(0.5, b)) * s) / i_unit);
    });
  } else {
    const double s = std::sqrt(2.0);
    n_cai = cplx{1.0, 0.0};
    // A coasting plane stays itself, so that the basis map can be inverted.
    std::array<bool, 51> phasor_plane{};
    for_each_phasor_plane([&](int j) { if (j >= 1 && j <= 50) phasor_plane[j] = true; });
    for (int j = 1; j <= nd && j <= 50; ++j)
      if (!phasor_plane[j])
        for (int v = 2 * j - 1; v <= 2 * j; ++v) equal(t.v[v], c_dputint0r(1.0, v));
    for_each_phasor_plane([&](int j) {
      const int a = 2 * j - 1;
      const int b = 2 * j;
      equal(t.v[a], (c_dputint0r(1.0, a) + i_unit * c_dputint0r(1.0, b)) / s);
      equal(t.v[b], ((c_dputint0r(1.0, a) - i_unit * c_dputint0r(1.0, b)) / s) / (-i_unit));
    });
    c_equalmap(r, powmap(t, -1));
  }

  // The first power is the map itself.
  if (k != 1) c_equalmap(r, powmap(r, k));
  kill_c_damap(t);
  df::c_master = l0;
  return r;
}

c_damap to_phasor(int k) {
  c_damap r;
  if (!cd::c_stable_da) return r;
  const int l0 = df::c_master;
  r.n = nd2;
  c_assmap(r);
  c_equalmap(r, from_phasor(-k));
  df::c_master = l0;
  return r;
}

}  // namespace vok::c_tpsa
