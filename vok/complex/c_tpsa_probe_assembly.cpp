// A tracked probe built from an orbit and a complex map: the orbit takes the
// place of the map's constant part.

#include <algorithm>
#include <array>
#include <complex>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_conversions.hpp"
#include "vok/complex/c_tpsa_probes.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/polymorphic_taylor_impl.hpp"
#include "vok/taylor/tpsa.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace df = vok::definition;
namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;
namespace pct = vok::polymorphic_complextaylor;
namespace te = vok::tree_element_module;

using pt::real_8;

// The real layer's series every complex series passes through.
struct passage {
  tpsa::taylor d;
  work_taylor w;
  passage() { tpsa::allocda(d); }
  ~passage() { tpsa::killda(d); }
  passage(const passage&) = delete;
  passage& operator=(const passage&) = delete;

  // The real part of c (plus a number) as a Taylor-kind temporary.
  real_8 of(const c_taylor& c, double plus = 0.0) {
    equalt_c(d, c);
    return pt::detail::series_result([&] { return plus != 0.0 ? tpsa::daddsc(d, plus) : d; });
  }
  // o + c less its constant part.
  real_8 coordinate(const c_taylor& c, double o) {
    static constexpr std::array<int, 100> zero{};
    if (cd::c_stable_da) {
      cplx c0{0.0, 0.0};
      cd::c_dapek(c.i, zero, c0);
      cd::c_dacop(c.i, w.t.i);
      cd::c_dacad(w.t.i, cplx{o, 0.0} - c0, w.t.i);
    }
    return of(w.t);
  }
};

real_8 orbit_plus_variable(double o, int variable) {
  return pt::detail::series_result([&] { return tpsa::dscadd(o, tpsa::dputint0(1.0, variable)); });
}

void message(const std::string& text) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({text}));
}

te::probe_8 assemble(const c_damap& m, const te::probe& o) {
  te::probe_8 p;
  passage d;
  p.spin_as_quaternion = o.spin_as_quaternion;
  p.clock_count = o.clock_count;
  p.lost = false;
  const int r = df::doing_ac_modulation_in_vok ? 2 * rf : 0;
  const int big_p = pc::npara_original;
  const auto at = [](int i) { return static_cast<std::size_t>(i - 1); };
  if (pct::ndpt == 0) {
    for (int i = 1; i <= std::min(nd2t, 6); ++i) p.orbit[at(i)] = d.coordinate(m.v[i], o.orbit[at(i)]);
    for (int i = std::max(nd2t, 0) + 1; i <= 6; ++i) {
      if ((big_p == r + 5 || big_p == r + 3) && i == 5 + pc::ndpt_kesp)
        p.orbit[at(i)] = orbit_plus_variable(o.orbit[at(i)], big_p);
      else
        p.orbit[at(i)] = pt::detail::real_result(o.orbit[at(i)]);
    }
  } else {
    for (int i = 1; i <= std::min(nd2t + 2, 6); ++i) p.orbit[at(i)] = d.coordinate(m.v[i], o.orbit[at(i)]);
  }
  const int nac = o.clock_count;
  if (nac > 3 || nac < 0) {
    message("daddsc: more than 3 clocks, none filled");
  } else {
    const int n = pct::nd2;
    for (int k = 1; k <= nac; ++k) {
      const auto c = static_cast<std::size_t>(k);
      const double add = pc::addclock ? 1.0 : 0.0;
      const int first = n - 2 * nac + 2 * k - 1;
      if (first < 1) break;
      p.clock[c].hands[1] = d.of(m.v[first], add * o.clock[c].hands[1]);
      p.clock[c].hands[2] = d.of(m.v[first + 1], add * o.clock[c].hands[2]);
      p.clock[c].omega = pt::detail::real_result(o.clock[c].omega);
      p.clock[c].pseudo_time = o.clock[c].pseudo_time;
    }
  }
  for (int i = 0; i <= 3; ++i) p.quat.x[static_cast<std::size_t>(i)] = d.of(m.q.x[i]);
  for (int b = 1; b <= 3; ++b)
    for (int a = 1; a <= 3; ++a) p.spin[static_cast<std::size_t>(b)].v[static_cast<std::size_t>(a)] = d.of(m.s.s[a][b]);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      p.envelope[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = m.stochastic[i][j].real();
  for (int i = 0; i < 6; ++i) p.reference_orbit[static_cast<std::size_t>(i)] = o.orbit[static_cast<std::size_t>(i)];
  return p;
}

std::array<real_8, 6> six(const c_damap& m, const std::array<double, 6>& o) {
  std::array<real_8, 6> y;
  passage d;
  const int n = std::clamp(nd2 - 2 * rf, 0, 6);
  const int big_p = pc::npara_original;
  for (int i = 1; i <= n; ++i) y[static_cast<std::size_t>(i - 1)] = d.coordinate(m.v[i], o[static_cast<std::size_t>(i - 1)]);
  for (int i = n + 1; i <= 6; ++i) {
    const double oi = o[static_cast<std::size_t>(i - 1)];
    if (nd2 == 4 && (big_p == 5 || big_p == 8) && i == 5 + pc::ndpt_kesp)
      y[static_cast<std::size_t>(i - 1)] = orbit_plus_variable(oi, 5);
    else if (nd2 == 2 && (big_p == 3 || big_p == 6) && i == 5 + pc::ndpt_kesp)
      y[static_cast<std::size_t>(i - 1)] = orbit_plus_variable(oi, 3);
    else
      y[static_cast<std::size_t>(i - 1)] = pt::detail::real_result(oi);
  }
  return y;
}

}  // namespace

te::probe_8 daddsc(const c_damap& m, const te::probe& o) { return assemble(m, o); }
te::probe_8 scdadd(const te::probe& o, const c_damap& m) { return assemble(m, o); }
std::array<real_8, 6> daddsco(const c_damap& m, const std::array<double, 6>& o) { return six(m, o); }
std::array<real_8, 6> scdaddo(const std::array<double, 6>& o, const c_damap& m) { return six(m, o); }

}  // namespace vok::c_tpsa
