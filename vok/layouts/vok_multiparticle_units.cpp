// Orbits between kesp and vok coordinates: one template over the scalar, the
// probe forms on their six coordinates.

#include "vok/layouts/vok_multiparticle_units.hpp"

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/tracking/s_num.hpp"

namespace vok::vok_multiparticle {

namespace {

using num_forms::num;

template <class T>
using vec6 = std::array<T, 6>;

// The guard reads the constant part, so a map is refused as its orbit is.
template <class T>
bool refused(const T& v, const char* text) {
  if (num<T>::constant(v) > 0) return false;
  num_forms::lose(text);
  return true;
}

template <class T>
bool kesp_to_vok(vec6<T>& x, double beta0, bool time) {
  using N = num<T>;
  const double b = time ? beta0 : 1.0;
  if (definition::tangent) {
    typename N::local p2, f;
    N::set(p2.v, 1.0 + 2.0 * x[4] / b + x[4] * x[4]);
    if (refused(p2.v, "no momentum in convert_kesp_to_vok")) return false;
    N::set(f.v, N::plain_root(p2.v) / N::plain_root(1.0 + x[1] * x[1] + x[3] * x[3]));
    N::set(x[1], x[1] * f.v);
    N::set(x[3], x[3] * f.v);
    return true;
  }
  typename N::local z, e;
  N::set(e.v, 1.0 + x[5]);
  if (refused(e.v, "1+pz not positive in convert_kesp_to_vok")) return false;
  N::set(z.v, x[4]);
  N::set(e.v, N::plain_root(1.0 / (b * b) + 2.0 * x[5] + x[5] * x[5]));
  N::set(x[5], -z.v * e.v / (1.0 + x[5]));
  N::set(x[4], e.v - 1.0 / b);
  return true;
}

template <class T>
bool vok_to_kesp(vec6<T>& x, double beta0, bool time, double offset) {
  using N = num<T>;
  const double b = time ? beta0 : 1.0;
  if (definition::tangent) {
    typename N::local g;
    N::set(g.v, 1.0 + 2.0 * x[4] / b + x[4] * x[4] - x[1] * x[1] - x[3] * x[3]);
    if (refused(g.v, "transverse momentum too large in convert_vok_to_kesp")) return false;
    N::set(g.v, 1.0 / N::plain_root(g.v));
    N::set(x[1], x[1] * g.v);
    N::set(x[3], x[3] * g.v);
    return true;
  }
  if (time) offset /= beta0;
  typename N::local d, p;
  N::set(p.v, 1.0 + 2.0 * x[4] / b + x[4] * x[4]);
  if (refused(p.v, "no momentum in convert_vok_to_kesp")) return false;
  N::set(d.v, 1.0 / b + x[4]);
  if (refused(d.v, "no energy in convert_vok_to_kesp")) return false;
  N::set(d.v, x[4]);
  N::set(p.v, N::plain_root(p.v));
  N::set(x[4], -(x[5] - offset) * p.v / (1.0 / b + d.v));
  N::set(x[5], p.v - 1.0);
  return true;
}

}  // namespace

void convert_kesp_to_vokr(probe& p, double beta0, bool time) {
  if (!kesp_to_vok(p.orbit, beta0, time)) p.lost = true;
}
void convert_kesp_to_vokp(probe_8& p, double beta0, bool time) {
  if (!kesp_to_vok(p.orbit, beta0, time)) p.lost = true;
}
void convert_kesp_to_vokar(std::array<double, 6>& x, double beta0, bool time) { kesp_to_vok(x, beta0, time); }
void convert_kesp_to_vokap(std::array<real_8, 6>& x, double beta0, bool time) { kesp_to_vok(x, beta0, time); }

void convert_vok_to_kespr(probe& p, double beta0, bool time, double offset) {
  if (!vok_to_kesp(p.orbit, beta0, time, offset)) p.lost = true;
}
void convert_vok_to_kespp(probe_8& p, double beta0, bool time, double offset) {
  if (!vok_to_kesp(p.orbit, beta0, time, offset)) p.lost = true;
}
void convert_vok_to_kespar(std::array<double, 6>& x, double beta0, bool time, double offset) {
  vok_to_kesp(x, beta0, time, offset);
}
void convert_vok_to_kespap(std::array<real_8, 6>& x, double beta0, bool time, double offset) {
  vok_to_kesp(x, beta0, time, offset);
}

void in_kesp_units() {
  use_kesp_units = true;
  precision_constants::ndpt_kesp = 1;
}
void in_vok_units() {
  use_kesp_units = false;
  precision_constants::ndpt_kesp = 0;
}
void in_noncanonical_units() {
  use_kesp_units = true;
  definition::tangent = true;
  precision_constants::ndpt_kesp = 0;
}
void in_canonical_units() {
  use_kesp_units = false;
  definition::tangent = false;
  precision_constants::ndpt_kesp = 0;
}

}  // namespace vok::vok_multiparticle
