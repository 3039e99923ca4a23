// Dynamic aperture by bisection on the launch amplitude.

#include <array>
#include <cmath>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/optics/s_fitting.hpp"

namespace vok::s_fitting {

namespace {

using vec = std::array<double, 6>;

void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

const record_io::compiled_format& fields(int n) {
  static const record_io::compiled_format three("(3(1x,d18.11))");
  static const record_io::compiled_format five("(5(1x,d18.11))");
  static const record_io::compiled_format six("(6(1x,d18.11))");
  return n == 3 ? three : n == 5 ? five : six;
}

// Saved per scan: the orbit, the direction, the scaled direction, the ray.
struct scan_storage {
  vec CLOSED{}, X{}, R{}, RT{};
};
scan_storage aper_store, aperruno_store;

bool survives(layout& ring, vec rt, int loc, int nturn, const s_status::internal_state& state) {
  for (int l = 0; l < nturn; ++l)
    if (s_tracking::track_layout_flag_r1f(ring, rt, loc, state) != 0) return false;
  return true;
}

struct bisection {
  int trials = 0;
  double stable = 0;  // largest surviving factor
  double spread = 0;
};

// Trials from factor lam on direction X: below the first loss the factor
// grows by `step`, then the bracket is halved until it is within dlam.
template <class Launch>
bisection bisect(layout& ring, scan_storage& st, double& lam, double step, double dlam, int loc, int nturn, int ite,
                 const s_status::internal_state& state, Launch&& launch) {
  bisection b;
  double unstable = 0;
  if (!(step > dlam)) return b;
  const double size = std::sqrt(st.X[0] * st.X[0] + st.X[2] * st.X[2]);
  while (b.trials < ite) {
    for (int i = 0; i < 4; ++i) st.R[i] = lam * st.X[i];
    st.R[4] = st.R[5] = 0;
    st.RT = launch(st.R);
    ++b.trials;
    if (!survives(ring, st.RT, loc, nturn, state)) {
      unstable = lam;
      lam = (lam + b.stable) * 0.5;
    } else {
      b.stable = lam;
      lam = unstable < step ? lam + step : (lam + unstable) * 0.5;
    }
    b.spread = std::abs(unstable - b.stable) * size;
    if (b.spread <= dlam) break;
  }
  return b;
}

void orbit_lines(const vec& c) {
  say({"closed orbit "});
  say({c[0], c[1], c[2], c[3], c[4], c[5]});
}

}  // namespace

void dyn_aper(layout& ring, double r0, int n_angles, double ang1, double ang2, double dp, double dlam, int loc,
              int nturn, int ite, const s_status::internal_state& state, int mf) {
  scan_storage& st = aper_store;
  st.CLOSED = {};
  if (state.nocavity) st.CLOSED[4] = dp;
  find_orbit_layout_noda(ring, st.CLOSED, loc, &state, 1e-5);
  const vec& c = st.CLOSED;
  orbit_lines(c);
  record_io::write_formatted(mf, fields(6), {c[0], c[1], c[2], c[3], c[4], c[5]});
  if (n_angles < 0) return;
  double lam = 1;
  const auto launch = [&](const vec& r) {
    vec rt{};
    for (int i = 0; i < 6; ++i) rt[i] = r[i] + st.CLOSED[i];
    if (!state.nocavity) rt[4] += dp;
    return rt;
  };
  for (int i = 0; i <= n_angles; ++i) {
    // a single angle is ang1 (no division by a zero count)
    const double theta = n_angles == 0 ? ang1 : ang1 + i * (ang2 - ang1) / n_angles;
    st.X = {r0 * std::cos(theta), 0, r0 * std::sin(theta), 0, dp, 0};
    bisection b = bisect(ring, st, lam, 0.3, dlam, loc, nturn, ite, state, launch);
    if (b.trials == 0) b.spread = 0.3;
    const double x1 = b.stable * st.X[0], x3 = b.stable * st.X[2];
    say({b.trials, theta / (2 * M_PI), x1, x3});
    record_io::write_formatted(mf, fields(5), {x1, x3, st.CLOSED[0] + x1, st.CLOSED[2] + x3, b.spread});
    lam *= 0.8;
  }
}

void dyn_aperruno(layout& ring, double r0, double dp, double step, double dlam, int loc, int nturn, int ite,
                  const s_status::internal_state& state, int mf, const std::array<double, 2>& label,
                  bool use_orbit) {
  scan_storage& st = aperruno_store;
  st.CLOSED = {0, 0, 0, 0, dp, 0};
  if (use_orbit) {
    find_orbit_layout_noda(ring, st.CLOSED, loc, &state, 1e-5);
    orbit_lines(st.CLOSED);
  }
  st.X = {r0 * 0.7071067811865476, 0, r0 * 0.7071067811865475, 0, 0, 0};
  double lam = 1;
  const auto launch = [&](const vec& r) {
    if (!use_orbit) return vec{r[0], r[1], r[2], r[3], dp, 0};
    vec rt{};
    for (int i = 0; i < 6; ++i) rt[i] = r[i] + st.CLOSED[i];
    if (!state.nocavity) rt[4] += dp;
    return rt;
  };
  const bisection b = bisect(ring, st, lam, step, dlam, loc, nturn, ite, state, launch);
  say({b.trials, b.stable * st.X[0]});
  record_io::write_formatted(mf, fields(3), {label[0], label[1], b.stable * st.X[0]});
}

}  // namespace vok::s_fitting
