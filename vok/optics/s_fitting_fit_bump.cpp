// Optics bump fits: seven quadrupole families matched to fixed elements of
// a stretch's transfer matrix, and a tune bump of smallest length-weighted
// beta beat against a reference ring (the constrained-minimum step).

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_fit.hpp"
#include "vok/optics/s_fitting_fit_impl.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"

namespace vok::s_fitting::fit {

namespace {

namespace pc = precision_constants;
namespace ss = s_status;
namespace st = s_tracking;
namespace pt = polymorphic_taylor;
namespace tl = tpsalie;
using detail::say;
using tpsa::taylor;

// The part of x for the phase-space exponents e, as a series in the rest.
taylor part(const pt::real_8& x, std::string_view e) {
  if (x.kind == 2) return tpsa::getcharnd2(x.t, e);
  const bool constant = e.find_first_not_of('0') == std::string_view::npos;
  return tpsa::dputint0(0.0, 1) + (constant ? x.r : 0.0);
}

double constant_of(const pt::real_8& x, std::string_view e) {
  return x.kind == 2 ? tpsa::getchar(x.t, e) : (e.find_first_not_of('0') == std::string_view::npos ? x.r : 0.0);
}

taylor sq(const taylor& t) { return t * t; }

constexpr std::array<const char*, 7> bump_names{"QDX2701", "QFL0101", "QDL0101", "QFM0201",
                                                "QDL0201", "QFL0301", "QDX0301"};
// R11, R12, R21, R33, R34, R43 of the stretch
constexpr std::array<double, 6> bump_matrix{-1.216091585893243,  -6.061686871135153, -0.07900090444471683,
                                            2.120414509984705,   -19.0220046333406,  -0.1837954391003473};

struct stretch_builder : equation_builder {
  layout& ring;
  int i1, i2;
  detail::map_work w;
  int npara = 0;
  stretch_builder(layout& r, int from, int to) : ring(r), i1(from), i2(to) {
    w.state = ss::only_4d0;
    eq.resize(6);
  }
  double build(int& shift) override {
    w.closed = {};
    ss::s_init(w.state, 2, 7, nullptr, &npara);
    w.open(w.closed, false);
    for (taylor& t : eq) tpsa::allocda(t);
    st::track_layout_flag_p(ring, w.y, i1, i2, ss::para_rema(w.state));
    constexpr std::array<int, 6> comp{0, 0, 1, 2, 2, 3};
    constexpr std::array<const char*, 6> e{"1000", "0100", "1000", "0010", "0001", "0010"};
    double d = 0;
    for (std::size_t k = 0; k < 6; ++k) {
      tpsa::equal(eq[k], part(w.y[static_cast<std::size_t>(comp[k])], e[k]) - bump_matrix[k]);
      d += tpsa::daabsequal(eq[k]);
    }
    say({" deviation ", d});
    shift = npara;
    return d;
  }
  void release() override { w.close(); }
};

// Largest beta functions along a ring from orbit + A, fibre by fibre.
struct beta_max {
  double x = 0, y = 0;
};

void orbit_with(std::array<pt::real_8, 6>& y, const std::array<double, 6>& orbit, const tl::damap& a) {
  pt::allocpolyn(y);
  tree_element_module::real_8real_8(
      y, tree_element_module::scdaddo(orbit, std::span<const taylor>(a.component.data() + 1, 6)));
}

struct min_bump_builder : equation_builder {
  layout& ref;
  layout& ring;
  int nf;
  double fraction;
  ss::internal_state state = ss::only_4d0;
  std::array<double, 6>& ref_orbit;
  std::array<double, 6> orbit{};
  beta_max max_ref, max_ring;  // of the diagnosis
  detail::map_work w0, w1;
  int npara = 0;
  min_bump_builder(layout& reference, layout& r, int families, double frac, std::array<double, 6>& kept)
      : ref(reference), ring(r), nf(families), fraction(frac), ref_orbit(kept) {
    eq.resize(static_cast<std::size_t>(nf + 2));
  }

  // Closed orbits, order-1 normal forms and the largest betas of both rings.
  void diagnose() {
    for (auto* o : {&ref_orbit, &orbit}) {
      find_orbit_layout_noda(o == &ref_orbit ? ref : ring, *o, 1, &state, 1e-5);
      say({"closed orbit ", pc::check_stable});
      say({(*o)[0], (*o)[1], (*o)[2], (*o)[3], (*o)[4], (*o)[5]});
    }
    ss::s_init(state, 1, 0);
    w0.state = w1.state = state;
    w0.open(ref_orbit, true);
    w1.open(orbit, true);
    st::track_layout_flag_p1(ref, w0.y, 1, state);
    st::track_layout_flag_p1(ring, w1.y, 1, state);
    pt::normal_p(w0.norm, w0.y);
    pt::normal_p(w1.norm, w1.y);
    std::array<pt::real_8, 6> y0, y1;
    orbit_with(y0, ref_orbit, w0.norm.transformation);
    orbit_with(y1, orbit, w1.norm.transformation);
    const int n = ref.n.value_or(0);
    for (int k = 1; k <= n; ++k) {
      st::track_layout_flag_p(ref, y0, k, k + 1, state);
      st::track_layout_flag_p(ring, y1, k, k + 1, state);
      for (auto [y, m] : {std::pair{&y0, &max_ref}, std::pair{&y1, &max_ring}}) {
        m->x = std::max(m->x, beta_of(*y, 0));
        m->y = std::max(m->y, beta_of(*y, 2));
      }
    }
    pt::resetpolyn0(y0);
    pt::resetpolyn0(y1);
    w0.close();
    w1.close();
    say_max();
  }
  static double beta_of(const std::array<pt::real_8, 6>& y, int c) {
    const char* a = c == 0 ? "1" : "001";
    const char* b = c == 0 ? "01" : "0001";
    const auto& v = y[static_cast<std::size_t>(c)];
    return constant_of(v, a) * constant_of(v, a) + constant_of(v, b) * constant_of(v, b);
  }
  void say_max() const {
    say({" maximum "});
    say({std::sqrt(max_ref.x), std::sqrt(max_ring.x)});
    say({std::sqrt(max_ref.y), std::sqrt(max_ring.y)});
  }

  double build(int& shift) override {
    ss::s_init(state, 2, nf, nullptr, &npara);
    orbit = {};
    find_orbit_layout_noda(ring, orbit, 1, &state, 1e-5);
    w0.state = state;
    w1.state = ss::para_rema(state);
    w0.open(ref_orbit, true);
    w1.open(orbit, true);
    for (taylor& t : eq) tpsa::allocda(t);
    st::track_layout_flag_p1(ref, w0.y, 1, state);
    st::track_layout_flag_p1(ring, w1.y, 1, w1.state);
    pt::normal_p(w0.norm, w0.y);
    pt::normal_p(w1.norm, w1.y);
    const double t1 = w0.norm.tune[1] + 0.02, t2 = w0.norm.tune[2] + 0.01;
    std::array<pt::real_8, 6> y0, y1;
    orbit_with(y0, ref_orbit, w0.norm.transformation);
    orbit_with(y1, orbit, w1.norm.transformation);
    taylor mx{}, my{}, merit{};
    tpsa::allocda(mx);
    tpsa::allocda(my);
    tpsa::allocda(merit);
    beta_max now;
    double length = 0;
    const int n = ref.n.value_or(0);
    fibre* f = ref.start;
    for (int k = 1; k <= n && f != nullptr; ++k, f = f->next) {
      st::track_layout_flag_p(ref, y0, k, k + 1, state);
      st::track_layout_flag_p(ring, y1, k, k + 1, w1.state);
      const double l = f->mag->p->ld;
      const double bx0 = beta_of(y0, 0), by0 = beta_of(y0, 2);
      tpsa::equal(mx, mx + l * sq(sq(part(y1[0], "1000")) + sq(part(y1[0], "0100")) - bx0));
      tpsa::equal(my, my + l * sq(sq(part(y1[2], "0010")) + sq(part(y1[2], "0001")) - by0));
      now.x = std::max(now.x, beta_of(y1, 0));
      now.y = std::max(now.y, beta_of(y1, 2));
      length += l;
    }
    say_max();
    say({" maximum now"});
    say({std::sqrt(max_ref.x), std::sqrt(now.x)});
    say({std::sqrt(max_ref.y), std::sqrt(now.y)});
    taylor& e1 = eq[static_cast<std::size_t>(nf)];
    taylor& e2 = eq[static_cast<std::size_t>(nf + 1)];
    tpsa::equal(e1, tpsa::getcharnd2(w1.norm.dhdj.component[1], "0000") - t1);
    tpsa::equal(e2, tpsa::getcharnd2(w1.norm.dhdj.component[2], "0000") - t2);
    if (length != 0) {
      tpsa::equal(mx, mx / length);
      tpsa::equal(my, my / length);
    }
    say({" deviation ", tpsa::daabsequal(e1) + tpsa::daabsequal(e2)});
    for (taylor* e : {&e1, &e2}) {
      double c = 0;
      tpsa::dequal(c, *e);
      tpsa::equal(*e, *e - (1.0 - fraction) * c);
    }
    const double d2 = tpsa::daabsequal(e1) + tpsa::daabsequal(e2);
    say({" deviation ", d2});
    tpsa::equal(merit, mx + my);
    double mc = 0;
    tpsa::dequal(mc, merit);
    say({" Merit function  ", mc});
    // knob k is the variable after the phase-space ones
    for (int k = 1; k <= nf; ++k) tpsa::equal(eq[static_cast<std::size_t>(k - 1)], tpsa::getdiff(merit, npara + k));
    tpsa::killda(merit);
    tpsa::killda(my);
    tpsa::killda(mx);
    pt::resetpolyn0(y0);
    pt::resetpolyn0(y1);
    shift = npara;
    return d2;
  }
  void release() override {
    w0.close();
    w1.close();
  }
};

}  // namespace

}  // namespace vok::s_fitting::fit

namespace vok::s_fitting_new {

void lattice_fit_bump_rcs(layout& ring, double precision) {
  namespace sf = s_fitting::fit;
  std::array<pol_block, 7> fam;
  for (std::size_t k = 0; k < fam.size(); ++k) {
    s_def_element::blpol_0(fam[k], 0);
    fam[k].name = sf::bump_names[k];
    fam[k].ibn[2] = static_cast<int>(k) + 1;
  }
  fibre* c = nullptr;
  int i1 = 0, i2 = 0;
  s_fibre_bundle::move_to_name_old(ring, c, sf::bump_names[0], &i1, true);
  if (i1 != 0) s_fibre_bundle::move_to_name_old(ring, c, sf::bump_names[6], &i2);
  if (i1 == 0 || i2 == 0) {
    s_fitting::detail::say({" lattice_fit_bump_rcs: stretch not found, no fit "});
    return;
  }
  ++i2;
  sf::stretch_builder b(ring, i1, i2);
  sf::run_fit(sf::make_setup(ring, 7, 6, precision, sf::apply_families(ring, fam, 7)), b);
}

void lattice_fit_bump_min_rcs(layout& reference_ring, layout& ring, double precision,
                              std::span<const pol_block> families, int nfamilies, double fraction) {
  namespace sf = s_fitting::fit;
  static std::array<double, 6> reference_orbit{};  // the next call's first guess
  sf::min_bump_builder b(reference_ring, ring, nfamilies, fraction, reference_orbit);
  sf::fit_setup s = sf::make_setup(ring, nfamilies, 2, precision, sf::apply_families(ring, families, nfamilies));
  s.step.constrained = true;
  const double bound = std::abs(precision);
  const double limit = s_fitting::max_fit_iter / (fraction * fraction);
  s.again = [bound, limit](int pass, double residual) {
    if (residual <= bound) return false;
    if (pass >= limit) {
      s_fitting::detail::say({" warning did not converge "});
      return false;
    }
    return true;
  };
  s.apply();
  s.knobs_made = true;
  s_def_element::set_tpsafit = false;
  b.diagnose();
  sf::run_fit(s, b);
}

}  // namespace vok::s_fitting_new
