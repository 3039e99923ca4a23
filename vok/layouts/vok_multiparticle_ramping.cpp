// Ramping: a magnet's multipoles from its time table, interpolated into the
// working row 0 and loaded into both forms.

#include <cmath>
#include <optional>

#include "vok/integrators/s_def_kind_ramp.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/tracking/s_num.hpp"

namespace vok::vok_multiparticle {

namespace {

constexpr double clight = 299792458.0;

// Row 0 = row i + f (row i+1 - row i), multipoles times the table's scale,
// the exit time shift unscaled.
void load_row0(ramping& R, int i, double f) {
  table& w = R.rows[0];
  const table& a = R.rows[static_cast<std::size_t>(i)];
  const table& b = R.rows[static_cast<std::size_t>(f == 0 ? i : i + 1)];
  const double scale = R.r.value_or(1.0);
  for (int j = 1; j <= w.an.size(); ++j) {
    w.an(j) = (a.an(j) + f * (b.an(j) - a.an(j))) * scale;
    w.bn(j) = (a.bn(j) + f * (b.bn(j) - a.bn(j))) * scale;
  }
  w.tc = a.tc + f * (b.tc - a.tc);
}

// Row and fraction of R at time t (seconds). A table of one row has no span
// to interpolate over: its row 1 holds for all times.
void row_at(const ramping& R, double t, int& i, double& f) {
  const int n = R.n.value_or(0);
  f = 0;
  const double t1 = R.rows[1].time;
  const double span = R.rows[static_cast<std::size_t>(n)].time - t1;
  if (t >= R.t_max.value_or(0.0)) {
    i = n;
  } else if (t < t1 || n < 2 || span <= 0) {
    i = 1;
  } else {
    const double u = std::fmod(t - t1, span) / (span / (n - 1)) + 1;
    i = static_cast<int>(u);
    f = u - i;
    // rounding may land on the last row: interpolate to it from below
    if (i >= n) {
      i = n - 1;
      f = 1;
    }
  }
}

void fill_row0(ramping& R, double t) {
  if (R.n.value_or(0) < 1 || R.rows.size() < 2) return;
  int i = 1;
  double f = 0;
  row_at(R, t, i, f);
  load_row0(R, i, f);
}

void ramp_fibre(fibre& c, double x) {
  fill_row0(*c.mag->ramp, x / clight);
  if (c.magp && c.magp->ramp) fill_row0(*c.magp->ramp, x / clight);
}

}  // namespace

void set_ramp(integration_node& t, double x) {
  fibre& c = *t.parent_fibre;
  if (!c.mag->ramp) return;
  ramp_fibre(c, x);
}

void do_ramping_r(integration_node& t, double x) {
  fibre& c = *t.parent_fibre;
  if (!c.mag->ramp) return;
  ramp_fibre(c, x);
  s_def_element::transfer_anbn(*c.mag, *c.magp, std::nullopt, std::nullopt, nullptr, nullptr, x);
}

void do_ramping_p(integration_node& t, double x) {
  fibre& c = *t.parent_fibre;
  if (!c.mag->ramp) return;
  ramp_fibre(c, x);
  using N = num_forms::num<real_8>;
  N::local rest, mod;
  N::set_value(rest.v, 0.0);
  N::set_value(mod.v, 0.0);
  s_def_element::transfer_anbn(*c.mag, *c.magp, std::nullopt, std::nullopt, &rest.v, &mod.v, x);
}

void set_all_ramp(layout& L) {
  const double x = x_orbit_sync[5];
  fibre* c = L.start;
  for (int k = 1; k <= L.n && c; ++k, c = c->next) {
    if (!c->mag->ramp) continue;
    ramp_fibre(*c, x);
    s_def_element::transfer_anbn(*c->mag, *c->magp, std::nullopt, std::nullopt, nullptr, nullptr, x);
  }
}

}  // namespace vok::vok_multiparticle
