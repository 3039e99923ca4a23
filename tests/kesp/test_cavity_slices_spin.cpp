// The standard spin (and the linac cavity's orbit) through the slices of a
// cavity and the super slaves that superposing a marker or a quadrupole in it
// makes, against refined runge_kutta through each of them and against the
// whole cavity. A standing-wave cavity's field fills half a wavelength of
// cells about its middle (its hard edge): a slice or a super slave holds one
// of its faces, or none, away from its own ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/element_slice.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/low_level/rf_time.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// Autoscaled on crest (phi0 0) and off it, and unscaled; a travelling wave,
// whose hard edge is its length.
constexpr const char *cavities_lattice = R"(
RF0: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = 0
RF1: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.1
RFU: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.1, autoscale_phase = F, autoscale_amplitude = F
LS0: lcavity, l = 0.5, voltage = 1e6, rf_frequency = 1.3e9, phi0 = 0
LS1: lcavity, l = 0.5, voltage = 1e6, rf_frequency = 1.3e9, phi0 = 0.1
LSU: lcavity, l = 0.5, voltage = 1e6, rf_frequency = 1.3e9, phi0 = 0.1, autoscale_phase = F, autoscale_amplitude = F
LT1: lcavity, l = 0.5, voltage = 1e6, rf_frequency = 1.3e9, phi0 = 0.1, cavity_type = traveling_wave
RFM: RF1
LSM: LS1
RFQ: RF1
MM: marker, superimpose, ref = RFM, offset = 0.07
ML: marker, superimpose, ref = LSM, offset = 0.04
LTM: LT1
MT: marker, superimpose, ref = LTM, offset = -0.06
QQ: quadrupole, l = 0.1, k1 = 0, superimpose, ref = RFQ, offset = -0.1
D: drift, l = 0.1
L: line = (RF0, D, RF1, D, RFU, D, LS0, D, LS1, D, LSU, D, LT1, D, --RF0, D, --RF1, D, --RFU, D, --LS0, D, --LS1, D,
           --LSU, D, --LT1, D, RFM, D, LSM, D, RFQ, D, LTM, D)
use, L
)";

constexpr std::array<const char *, 6> kinds = {"RF0", "RF1", "RFU",
                                               "LS0", "LS1", "LT1"};
constexpr std::array<const char *, 3> hosts = {"RFM", "LSM", "RFQ"};
const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};

double worst(const std::array<double, 3> &a, const std::array<double, 3> &b) {
  double w = 0;
  for (std::size_t i = 0; i < 3; ++i)
    w = std::max(w, std::abs(a[i] - b[i]));
  return w;
}

double turn_of(const std::array<double, 3> &a, const std::array<double, 3> &b) {
  return std::acos(std::min(1.0, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]));
}

// The spin integral's convergence at its stopping rule, which lattice.md
// states for the standard spin along an orbit: 1e-5 of the turn and 1e-10.
double integral_bound(const std::array<double, 3> &in,
                      const std::array<double, 3> &out) {
  return 1e-5 * turn_of(in, out) + 1e-10;
}

class CavitySlicesSpin : public single_elements::fixture<CavitySlicesSpin> {
public:
  static constexpr const char *lattice_text = cavities_lattice;
  static constexpr const char *folder = "cavity_slices_spin";

protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }

  // The slices of e, n of them, each made from the one before.
  static std::vector<ele_struct> slices_of(ele_struct &e, int n) {
    std::vector<ele_struct> s(static_cast<std::size_t>(n));
    const double ls = e.value[l] / n;
    for (int i = 0; i < n; ++i) {
      bool err = true;
      const auto k = static_cast<std::size_t>(i);
      create_element_slice(s[k], e, ls, i * ls, param(), i == 0, i == n - 1,
                           err, i > 0 ? &s[k - 1] : nullptr);
      EXPECT_FALSE(err);
    }
    return s;
  }

  // The slices booked again, as the attribute bookkeeper does to every
  // element later.
  static std::vector<ele_struct> booked_slices_of(ele_struct &e, int n) {
    std::vector<ele_struct> s = slices_of(e, n);
    for (ele_struct &x : s)
      attribute_bookkeeper(x, true);
    return s;
  }

  // Refined runge_kutta through e from `in`, as it stands (a slice from
  // where the one before it left).
  static coord_struct refined_from(const coord_struct &in, ele_struct &e) {
    const double rel = kesp_com.rel_tol_adaptive_tracking,
                 abs = kesp_com.abs_tol_adaptive_tracking;
    kesp_com.rel_tol_adaptive_tracking = 1e-14;
    kesp_com.abs_tol_adaptive_tracking = 1e-16;
    const int own = e.tracking_method;
    e.tracking_method = runge_kutta;
    e.spin_tracking_method = tracking;
    coord_struct rk;
    track1(in, e, param(), rk);
    e.tracking_method = own;
    kesp_com.rel_tol_adaptive_tracking = rel;
    kesp_com.abs_tol_adaptive_tracking = abs;
    return rk;
  }

  // f(chain) for the halves and the thirds of e.
  template <class F> static void each_slicing(ele_struct &e, F f) {
    for (const int n : {2, 3}) {
      std::vector<ele_struct> s = slices_of(e, n);
      std::vector<ele_struct *> chain;
      for (ele_struct &x : s)
        chain.push_back(&x);
      f(chain);
    }
  }

  // The super slaves of host, in the line's order.
  static std::vector<ele_struct *> super_slaves_of(const std::string &host) {
    std::vector<ele_struct *> out;
    branch_struct &b = lat_->branch[0];
    for (int i = 1; i <= *b.n_ele_track; ++i) {
      ele_struct &e = b.ele[i];
      if (e.slave_status != super_slave)
        continue;
      for (int j = 1; j <= e.n_lord; ++j)
        if (pointer_to_lord(e, j)->name == host)
          out.push_back(&e);
    }
    return out;
  }

  static ele_struct &lord_named(const std::string &name) {
    branch_struct &b = lat_->branch[0];
    for (int i = *b.n_ele_track + 1; i <= *b.n_ele_max; ++i)
      if (b.ele[i].name == name)
        return b.ele[i];
    ADD_FAILURE() << name;
    return b.ele[0];
  }

  // Through each element of the chain from vec: refined runge_kutta, and the
  // standard spin integral along runge_kutta's orbit; each element's spin
  // against runge_kutta's within the integral's bound. A cavity's element
  // takes the standard integral, the quadrupole's overlap runge_kutta's.
  template <class E>
  static coord_struct check_along_refined(const std::vector<E *> &chain,
                                          const std::array<double, 6> &vec,
                                          int species) {
    coord_struct orb;
    init_coord(orb, vec, chain.front(), upstream_end, species);
    orb.spin = spin0;
    for (E *p : chain) {
      ele_struct &e = *p;
      const coord_struct rk = refined_from(orb, e);
      EXPECT_EQ(rk.state, alive) << e.name;
      if (e.key == rfcavity || e.key == lcavity) {
        // track1 hands a reversed element's spin over in its body's frame.
        const auto to_body = [&e](std::array<double, 3> &s) {
          if (e.orientation == -1)
            s[0] = -s[0], s[1] = -s[1];
        };
        coord_struct in = orb, out = rk;
        in.location = upstream_end;
        out.location = downstream_end;
        to_body(in.spin);
        track1_spin_kesp(in, e, param(), out);
        to_body(out.spin);
        EXPECT_LT(worst(out.spin, rk.spin), integral_bound(orb.spin, rk.spin))
            << e.name;
      }
      orb = rk;
    }
    return orb;
  }

  // The bound lattice.md states for the standard rfcavity's spin through e
  // from `in`, whose exit `out` was: its body has no transverse field, so
  // its orbit misses the field's by dx and dpx (against refined
  // runge_kutta), and the fit leans by up to 3 dx / (2 l) + dpx in a
  // precession of (1 + a gamma) times q E_s r / (2 pc)'s path derivative:
  // (1 + a gamma) (3 dx / (2 l) + dpx) V / (beta pc), V the element's share
  // of its lord's voltage; and the integral's bound.
  static double rfcavity_spin_bound(ele_struct &e, const ele_struct &lord,
                                    const coord_struct &in,
                                    const coord_struct &out) {
    const coord_struct rk = refined_from(in, e);
    const double dx = std::max(std::abs(out.vec[0] - rk.vec[0]),
                               std::abs(out.vec[2] - rk.vec[2]));
    const double dpx = std::max(std::abs(out.vec[1] - rk.vec[1]),
                                std::abs(out.vec[3] - rk.vec[3]));
    const int sp = in.species;
    const double a_gamma = sim_utils::anomalous_moment_of(sp) * e.value[e_tot] /
                           sim_utils::mass_of(sp);
    const double pc = (1 + out.vec[5]) * out.p0c;
    const double v =
        std::abs(e_accel_field(lord, voltage)) * e.value[l] / lord.value[l];
    return (1 + std::abs(a_gamma)) * (1.5 * dx / e.value[l] + dpx) * v /
               (out.beta * pc) +
           integral_bound(in.spin, out.spin);
  }

  // The standard method through the chain; *bound (given) the sum of each
  // element's bound.
  template <class E>
  static coord_struct standard_through(const std::vector<E *> &chain,
                                       const std::array<double, 6> &vec,
                                       int species, const ele_struct &lord,
                                       double *bound = nullptr) {
    coord_struct orb;
    init_coord(orb, vec, chain.front(), upstream_end, species);
    orb.spin = spin0;
    if (bound)
      *bound = 0;
    for (E *p : chain) {
      const int own = p->tracking_method;
      if (p->key == rfcavity || p->key == lcavity)
        p->tracking_method = kesp_standard;
      p->spin_tracking_method = tracking;
      const coord_struct in = orb;
      track1(orb, *p, param(), orb);
      p->tracking_method = own;
      if (bound && p->key == rfcavity)
        *bound += rfcavity_spin_bound(*p, lord, in, orb);
    }
    return orb;
  }

  // Through the chain from vec, each cavity by method (at the refined
  // tolerances for runge_kutta); what else it holds by its own method.
  template <class E>
  static coord_struct through(const std::vector<E *> &chain, const std::array<double, 6> &vec, int species,
                              int method) {
    const double rel = kesp_com.rel_tol_adaptive_tracking, abs = kesp_com.abs_tol_adaptive_tracking;
    if (method == runge_kutta) {
      kesp_com.rel_tol_adaptive_tracking = 1e-14;
      kesp_com.abs_tol_adaptive_tracking = 1e-16;
    }
    coord_struct orb;
    init_coord(orb, vec, chain.front(), upstream_end, species);
    for (E *p : chain) {
      const int own = p->tracking_method;
      if (p->key == lcavity) p->tracking_method = method;
      track1(orb, *p, param(), orb);
      p->tracking_method = own;
    }
    kesp_com.rel_tol_adaptive_tracking = rel;
    kesp_com.abs_tol_adaptive_tracking = abs;
    return orb;
  }

  // The standard through the pieces against the standard through the whole:
  // each piece may miss the field by no more than the whole does, so the
  // pieces may be no farther from the whole than twice n times the whole's
  // own distance from refined runge_kutta, and runge_kutta's own through the
  // pieces (its tracking of the pieces is that of the whole), in each
  // coordinate.
  template <class E>
  static void pieces_as_whole(const std::vector<E *> &pieces, ele_struct &whole, const std::array<double, 6> &vec,
                              int species) {
    const std::vector<ele_struct *> one = {&whole};
    const coord_struct w = through(one, vec, species, kesp_standard);
    const coord_struct p = through(pieces, vec, species, kesp_standard);
    const coord_struct rk = through(one, vec, species, runge_kutta);
    const coord_struct rk_p = through(pieces, vec, species, runge_kutta);
    ASSERT_EQ(p.state, alive);
    for (int k = 0; k < 6; ++k) {
      const double n = static_cast<double>(pieces.size());
      const double bound = 2 * (n * std::abs(w.vec[k] - rk.vec[k]) + std::abs(rk_p.vec[k] - rk.vec[k])) + 1e-15;
      EXPECT_LT(std::abs(p.vec[k] - w.vec[k]), bound) << "coordinate " << k;
    }
  }
};

constexpr std::array<double, 2> offsets = {3e-3, 30e-3};
constexpr std::array<int, 2> species_all = {sim_utils::antimuon,
                                            sim_utils::muon};

// Each slice (halves and thirds: a face in each end slice, none in the middle
// one) and each super slave turns the spin along refined runge_kutta's orbit
// as runge_kutta does, within the integral's bound. Before, the integral
// sampled the slice's whole length as the field's: past the face a slice
// holds, its trapezoids met the field's jump between their nodes, an error
// of the step's first order that the extrapolation does not remove: 7e-8 rad
// through the first half of an rfcavity of 1 MV at 3 mm, 4.5e-8 through its
// first third, linear in the offset; the middle third and the whole were
// within the bound.
TEST_F(CavitySlicesSpin,
       EachSliceAndSuperSlaveTurnsTheSpinAsRefinedRungeKutta) {
  for (const double r : offsets) {
    const std::array<double, 6> vec = {r, 2e-4, -r / 2, -1e-4, 0, 1e-3};
    for (const int sp : species_all) {
      SCOPED_TRACE("offset " + std::to_string(r) +
                   (sp == sim_utils::muon ? " mu-" : " mu+"));
      for (const char *name : kinds) {
        for (const int o : {1, -1}) {
          SCOPED_TRACE(std::string(name) + (o == 1 ? "" : " reversed"));
          each_slicing(ele_of(name, o),
                       [&](const std::vector<ele_struct *> &chain) {
                         check_along_refined(chain, vec, sp);
                       });
        }
      }
      for (const char *host : hosts) {
        SCOPED_TRACE(host);
        check_along_refined(super_slaves_of(host), vec, sp);
      }
    }
  }
}

// The rfcavity's orbit through its slices and super slaves is the whole's (its
// kicks spread alike over each), and so is its spin, within the whole's
// bound and its parts' (the whole's also holds against refined runge_kutta).
// Before, 1.4e-7 rad apart through the halves at 3 mm, linear in the offset.
// On the axis the field has no transverse part and E_s lies along the
// velocity, so beta x E = 0 and there is no B: BMT turns no spin, in any
// direction, whatever the gain.
TEST_F(CavitySlicesSpin,
       TheRfcavitysSlicesAndSuperSlavesTurnTheSpinAsTheWhole) {
  for (const double r : {0.0, 3e-3, 30e-3}) {
    const std::array<double, 6> vec = {r, 0, -r / 2, 0, 0, 0};
    for (const int sp : species_all) {
      SCOPED_TRACE("offset " + std::to_string(r) +
                   (sp == sim_utils::muon ? " mu-" : " mu+"));
      const auto check = [&](ele_struct &e, const auto &chain,
                             ele_struct &whole_ele, const ele_struct &lord) {
        double bound_whole = 0, bound_parts = 0;
        const coord_struct whole = standard_through(
            std::vector<ele_struct *>{&whole_ele}, vec, sp, lord, &bound_whole);
        const coord_struct parts =
            standard_through(chain, vec, sp, lord, &bound_parts);
        for (int k = 0; k < 5; ++k)
          EXPECT_NEAR(parts.vec[k], whole.vec[k], 1e-13) << k;
        const coord_struct rk = track_refined(e, vec, spin0, sp);
        EXPECT_LT(worst(whole.spin, rk.spin), bound_whole);
        EXPECT_LT(worst(parts.spin, whole.spin), bound_whole + bound_parts);
        if (r == 0) {
          EXPECT_LT(worst(whole.spin, spin0), 1e-15);
          EXPECT_LT(worst(parts.spin, spin0), 1e-15);
        }
      };
      for (const char *name : {"RF0", "RF1", "RFU"}) {
        for (const int o : {1, -1}) {
          SCOPED_TRACE(std::string(name) + (o == 1 ? "" : " reversed"));
          ele_struct &e = ele_of(name, o);
          each_slicing(e, [&](const std::vector<ele_struct *> &chain) {
            check(e, chain, e, e);
          });
        }
      }
      SCOPED_TRACE("RFM");
      // The lord whole: a slice of all its length.
      ele_struct whole_lord;
      bool err = true;
      ele_struct &lord = lord_named("RFM");
      create_element_slice(whole_lord, lord, lord.value[l], 0, param(), true,
                           true, err);
      ASSERT_FALSE(err);
      check(whole_lord, super_slaves_of("RFM"), whole_lord, lord);
    }
  }
}

constexpr std::array<const char *, 4> lcavity_kinds = {"LS0", "LS1", "LSU", "LT1"};

// Halves and thirds, both orientations and charges, on the axis and off it
// with slopes and momentum. Before, a reversed piece took the phase of the
// particle running against the body from its own length, not the whole's
// (pz 3.9e-4 off the whole standing, 4.2e-5 to 1.1e-3 travelling); a
// travelling wave's second piece started at the whole's entrance phase
// without the wave's slip over the part before it (3.8e-7); and a standing
// wave's piece took itself for a whole cavity of its own length, its hard
// edge and its faces' work off the axis its own (4e-8 in pz at 3 mm).
TEST_F(CavitySlicesSpin, TheLcavitysSlicesTrackAsTheWhole) {
  for (const double r : {0.0, 3e-3}) {
    const std::array<double, 6> vec = {r, 2e-4, -r / 2, -1e-4, 0, r == 0 ? 0 : 1e-3};
    for (const int sp : species_all)
      for (const char *name : lcavity_kinds)
        for (const int o : {1, -1})
          for (const int n : {2, 3}) {
            SCOPED_TRACE(std::string(name) + (o == 1 ? "" : " reversed") + " in " + std::to_string(n) + " at " +
                         std::to_string(r) + (sp == sim_utils::muon ? " mu-" : " mu+"));
            ele_struct &e = ele_of(name, o);
            std::vector<ele_struct> s = booked_slices_of(e, n);
            std::vector<ele_struct *> chain;
            for (ele_struct &x : s) chain.push_back(&x);
            pieces_as_whole(chain, e, vec, sp);
          }
  }
}

// The super slaves a marker makes, against their lord whole (a slice of all
// its length).
TEST_F(CavitySlicesSpin, TheLcavitysSuperSlavesTrackAsTheirLord) {
  for (const char *host : {"LSM", "LTM"})
    for (const int sp : species_all) {
      SCOPED_TRACE(std::string(host) + (sp == sim_utils::muon ? " mu-" : " mu+"));
      const std::vector<ele_struct *> slaves = super_slaves_of(host);
      ASSERT_EQ(slaves.size(), 2u);
      ele_struct whole;
      bool err = true;
      ele_struct &lord = lord_named(host);
      create_element_slice(whole, lord, lord.value[l], 0, param(), true, true, err);
      ASSERT_FALSE(err);
      for (const double r : {0.0, 3e-3}) pieces_as_whole(slaves, whole, {r, 2e-4, -r / 2, -1e-4, 0, 0}, sp);
    }
}

// Each piece's reference energy and time are what the reference particle
// gets in it: tracked on the reference orbit it leaves each piece with pz and
// z 0, after the bookkeeper has run. Before, a slice's reference was found
// with the whole's hard edge, but the bookkeeper then made the hard edge its
// own length, which a reversed piece's phase took (the reference gained 0.4
// MeV in a half where the particle lost 0.2 MeV).
TEST_F(CavitySlicesSpin, EachLcavityPiecesReferenceIsWhatTheReferenceGets) {
  for (const char *name : lcavity_kinds)
    for (const int o : {1, -1})
      for (const int n : {2, 3}) {
        SCOPED_TRACE(std::string(name) + (o == 1 ? "" : " reversed") + " in " + std::to_string(n));
        std::vector<ele_struct> s = booked_slices_of(ele_of(name, o), n);
        coord_struct orb;
        init_coord(orb, std::array<double, 6>{}, &s.front(), upstream_end, species());
        // The last piece leaves by the whole's reference (a slice that holds
        // the exit takes it), which the first test bounds.
        for (std::size_t i = 0; i + 1 < s.size(); ++i) {
          track1(orb, s[i], param(), orb);
          EXPECT_LT(std::abs(orb.vec[5]), 1e-15);
          EXPECT_LT(std::abs(orb.vec[4]), 1e-15);
        }
      }
}

} // namespace
