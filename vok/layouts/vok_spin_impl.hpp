#pragma once
// One template per r/p twin of the probe step and walkers.

#include <cmath>
#include <numbers>
#include <vector>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/layouts/s_tracking_impl.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/layouts/vok_multiparticle_units.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/layouts/vok_spin_push.hpp"
#include "vok/layouts/vok_spin_traits.hpp"
#include "vok/polymorphic/polymorphic_taylor_quaternion.hpp"
#include "vok/tracking/s_num.hpp"
#include "vok/tracking/s_status_tree.hpp"

namespace vok::vok_spin::detail {

namespace vm = vok_multiparticle;
using num_forms::num;

template <class T>
struct forms;

template <>
struct forms<double> {
  using probe_t = probe;
  using elem_t = element;
  static elem_t& elem(fibre& f) { return *f.mag; }
  static double step_length(const elem_t& el, int nst) { return el.l / nst; }
  static void orbit(integration_node& c, probe_t& p, const internal_state& k) {
    vm::track_node_singler(c, p.orbit, k);
  }
  static void push(integration_node& c, double ds, probe_t& p, bool before, const internal_state& k, int pos) {
    push_spinr(c, ds, 0.5, p, before, k, pos);
  }
  static void turn_bend(integration_node& c, const std::array<double, 6>& x0, double ds, probe_t& p,
                        const internal_state& k, int pos) {
    turn_spin_bendr(c, x0, ds, p, k, pos);
  }
  static void turn_slices(integration_node& c, const std::array<double, 6>& x0, double ds, probe_t& p,
                          const internal_state& k, int i) {
    turn_spin_slicesr(c, x0, ds, p, k, i);
  }
  static void turn_map(integration_node& c, const std::array<double, 6>& x0, double ds, probe_t& p,
                       const internal_state& k, int pos) {
    turn_spin_mapr(c, x0, ds, p, k, pos);
  }
  static void fringe(integration_node& c, probe_t& p, const internal_state& k) { track_fringe_spin_r(c, p, k); }
  static void patch(fibre& f, probe_t& p, bool entering) { patch_spinr(f, p, entering); }
  static void mis(fibre& f, probe_t& p, bool entering) { mis_spinr(f, p, entering); }
  static void tree(const elem_t& el, bool fwd, probe_t& p, bool first, bool last, const internal_state& k) {
    const auto& t = fwd ? el.forward.v : el.backward.v;
    s_status::track_tree_probe_complexr(t, p, first, last, k);
  }
  static void modulate(integration_node& c, probe_t& p, const internal_state& k) { vm::modulate_r(c, p, k); }
  static void clocks(integration_node& c, probe_t& p, const internal_state& k) { vm::track_modulation_r(c, p, k); }
  static void to_vok(probe_t& p, double b, bool time) { vm::convert_kesp_to_vokr(p, b, time); }
  static void to_kesp(probe_t& p, double b, bool time) { vm::convert_vok_to_kespr(p, b, time); }
  static void record_xlost(const probe_t& p) { precision_constants::xlost = p.orbit; }
  static void tilt(probe_t& p, double a) { rot_spin_zr(p, a); }
  static void renormalise(probe_t& p) {
    const double n = std::sqrt(p.quat.x[0] * p.quat.x[0] + p.quat.x[1] * p.quat.x[1] +
                               p.quat.x[2] * p.quat.x[2] + p.quat.x[3] * p.quat.x[3]);
    for (auto& q : p.quat.x) q /= n;
  }
  // Knob bracket of the bend's potential: only the map form has one.
  struct knob_bracket {
    knob_bracket(elem_t&, const internal_state&) {}
    void make() {}
    void unmake() {}
  };
};

template <>
struct forms<real_8> {
  using probe_t = probe_8;
  using elem_t = elementp;
  static elem_t& elem(fibre& f) { return *f.magp; }
  static real_8 step_length(const elem_t& el, int nst) { return el.l / static_cast<double>(nst); }
  static void orbit(integration_node& c, probe_t& p, const internal_state& k) {
    vm::track_node_singlep(c, p.orbit, k);
  }
  static void push(integration_node& c, const real_8& ds, probe_t& p, bool before, const internal_state& k,
                   int pos) {
    push_spinp(c, ds, 0.5, p, before, k, pos);
  }
  static void turn_bend(integration_node& c, const std::array<real_8, 6>& x0, const real_8& ds, probe_t& p,
                        const internal_state& k, int pos) {
    turn_spin_bendp(c, x0, ds, p, k, pos);
  }
  static void turn_slices(integration_node& c, const std::array<real_8, 6>& x0, const real_8& ds, probe_t& p,
                          const internal_state& k, int i) {
    turn_spin_slicesp(c, x0, ds, p, k, i);
  }
  static void turn_map(integration_node& c, const std::array<real_8, 6>& x0, const real_8& ds, probe_t& p,
                       const internal_state& k, int pos) {
    turn_spin_mapp(c, x0, ds, p, k, pos);
  }
  static void fringe(integration_node& c, probe_t& p, const internal_state& k) { track_fringe_spin_p(c, p, k); }
  static void patch(fibre& f, probe_t& p, bool entering) { patch_spinp(f, p, entering); }
  static void mis(fibre& f, probe_t& p, bool entering) { mis_spinp(f, p, entering); }
  static void tree(const elem_t& el, bool fwd, probe_t& p, bool first, bool last, const internal_state& k) {
    const auto& t = fwd ? el.forward.v : el.backward.v;
    s_status::track_tree_probe_complexp_new(t, p, first, last, k);
  }
  static void modulate(integration_node& c, probe_t& p, const internal_state& k) { vm::modulate_p(c, p, k); }
  static void clocks(integration_node& c, probe_t& p, const internal_state& k) { vm::track_modulation_p(c, p, k); }
  static void to_vok(probe_t& p, double b, bool time) { vm::convert_kesp_to_vokp(p, b, time); }
  static void to_kesp(probe_t& p, double b, bool time) { vm::convert_vok_to_kespp(p, b, time); }
  static void record_xlost(const probe_t& p) { tree_element_module::real6real_8(precision_constants::xlost, p.orbit); }
  static void tilt(probe_t& p, double a) { rot_spin_zp(p, a); }
  static void renormalise(probe_t& p) {
    num<real_8>::local n;
    num<real_8>::set(n.v, p.quat.x[0] * p.quat.x[0] + p.quat.x[1] * p.quat.x[1] + p.quat.x[2] * p.quat.x[2] +
                              p.quat.x[3] * p.quat.x[3]);
    num<real_8>::set(n.v, polymorphic_taylor::dsqrtt(n.v));
    for (auto& q : p.quat.x) num<real_8>::set(q, q / n.v);
  }
  // makepotknob / unmakepotknob around the spin steps of the exact bend.
  struct knob_bracket {
    MORLANP* t = nullptr;
    const internal_state& k;
    bool found = false;
    std::vector<short> an;
    std::vector<short> bn;
    knob_bracket(elem_t& el, const internal_state& ks) : t(el.kind == 40 ? el.mr10.get() : nullptr), k(ks) {}
    void make() {
      if (t) s_def_kind::makepotknob(*t, found, an, bn, &k);
    }
    void unmake() {
      if (t) s_def_kind::unmakepotknob(*t, found, an, bn, &k);
    }
  };
};

// The reference velocity ratio of a fibre's kesp conversion: its own, or the
// internal energy patch's at the given code.
inline double conversion_beta(const fibre& f, int energy_code) {
  if (f.patch && f.patch->energy.value_or(0) == energy_code && f.patch->ref_beta0) return *f.patch->ref_beta0;
  return *f.beta0;
}

inline void reaim(magnet_chart& m, fibre& f) {
  s_tracking::point_chart(m, f);
  m.ag = f.ag;
}

// Kinds whose body field the spin reads at the start of step pos.
inline bool varies_along_s(int kind) {
  return kind == 34 || kind == 51 || kind == 52 || kind == 55 || kind == 56 || kind == 58;
}

template <class T>
void probe_step(integration_node& c, typename forms<T>::probe_t& p, const internal_state& k) {
  using F = forms<T>;
  if (!precision_constants::check_stable) definition::reset_aperture_flag();
  fibre& f = *c.parent_fibre;
  auto& el = F::elem(f);
  reaim(*el.p, f);
  const int cs = c.node_case;
  // Faces put on from outside: before the entrance fringe node, after the exit.
  const face_hook* hook = (cs == 1 || cs == 2) ? f.mag->face.get() : nullptr;
  if (!(full_way || k.full_way)) {
    if (hook && cs == 1) hook->on(c, p, k);
    if (cs >= -2 && cs <= 2) F::orbit(c, p, k);
    if (hook && cs == 2 && precision_constants::check_stable) hook->on(c, p, k);
  } else {
    const bool fwd = *f.dir == 1;
    if (fwd ? el.skipvokf : el.skipvokb) return;
    const auto& maps = fwd ? el.forward : el.backward;
    const bool tree = maps.allocated && (fwd ? el.usef : el.useb);
    const bool one_map = fwd ? el.do1f : el.do1b;
    const bool inside = vm::use_kesp_units && vm::inside_kesp;
    if (inside) F::to_vok(p, conversion_beta(f, 4), k.time);
    const bool modulated = k.modulation && p.clock_count > 0;
    if (modulated) {
      if (f.mag->slow_ac != 0) F::modulate(c, p, k);
      F::clocks(c, p, k);
    }
    const bool pushes = k.spin || k.radiation || k.envelope;
    const int j = c.index_in_fibre;
    const int nst = el.p->nst;
    switch (cs) {
      case 0:
        if (!tree) {
          typename num<T>::local ds;
          num<T>::set(ds.v, F::step_length(el, nst));
          typename F::knob_bracket kb(el, k);
          // Steps that turn the spin their own way: none without a spin.
          if (k.spin) {
            // the orbit's step, then the spin's turn from where it began
            const auto from_start = [&](auto&& turn) {
              spin_work<T, 6> x0;
              for (int i = 0; i < 6; ++i) num<T>::set(x0.v[i], p.orbit[i]);
              F::orbit(c, p, k);
              turn(x0.v);
            };
            // A field given on slices turns the spin by Simpson's rule on the
            // slices the orbit's step reads (see turn_spin_slices).
            if (slice_spin(c, k)) {
              from_start([&](const auto& x0) { F::turn_slices(c, x0, ds.v, p, k, j - 2); });
              break;
            }
            if (exact_bend_spin(c, k) && split_by_kicks(*f.mag)) {
              const kick_spin_scope<typename F::probe_t, T> spun(c, p, k, j - 2, true);
              F::orbit(c, p, k);
              break;
            }
            if (exact_bend_spin(c, k)) {
              from_start([&](const auto& x0) {
                kb.make();
                F::turn_bend(c, x0, ds.v, p, k, j - 2);
                kb.unmake();
              });
              break;
            }
            if (kick_spin_step(c, k)) {
              const kick_spin_scope<typename F::probe_t, T> spun(c, p, k, j - 2);
              F::orbit(c, p, k);
              break;
            }
            // Where the orbit's kicks do not turn the spin (order 2), a map's
            // body takes the fourth-order Magnus step.
            if (map_spin(c, k)) {
              from_start([&](const auto& x0) { F::turn_map(c, x0, ds.v, p, k, j - 2); });
              break;
            }
          }
          kb.make();
          if (pushes) F::push(c, ds.v, p, true, k, body_field_pos(*f.mag, j - 2));
          kb.unmake();
          F::orbit(c, p, k);
          kb.make();
          // The second half turns by the field where the step ends: the
          // start of the next, for kinds whose field changes along s.
          if (pushes) F::push(c, ds.v, p, false, k, body_field_pos(*f.mag, varies_along_s(el.kind) ? j - 1 : j - 2));
          kb.unmake();
        } else if (!one_map) {
          F::tree(el, fwd, p, j == 3, j - nst == 2, k);
        } else if (j == 3) {
          F::tree(el, fwd, p, true, true, k);
        }
        break;
      case 1:
      case 2:
        if (!tree) {
          if (hook && cs == 1) hook->on(c, p, k);
          typename F::knob_bracket kb(el, k);
          kb.make();
          if (cs == 1 && k.spin) F::fringe(c, p, k);
          F::orbit(c, p, k);
          if (cs == 2 && k.spin) F::fringe(c, p, k);
          kb.unmake();
          if (hook && cs == 2 && precision_constants::check_stable) hook->on(c, p, k);
        }
        break;
      case -1: {
        F::orbit(c, p, k);
        if (k.spin) {
          if (f.mag->spin_mirrored) F::tilt(p, std::numbers::pi);
          const int code = f.patch ? f.patch->patch.value_or(0) : 0;
          // the spin follows the orbit's geometric patch, codes 1 and 3
          if (code == 1 || code == 3) F::patch(f, p, true);
          const double tilt = f.mag->p->tiltd;
          if (tilt != 0 || std::isnan(tilt)) F::tilt(p, tilt);
          if (f.mag->mis) F::mis(f, p, true);
          if (p.spin_as_quaternion) F::renormalise(p);
        }
        break;
      }
      case -2: {
        if (k.spin) {
          const int code = f.patch ? f.patch->patch.value_or(0) : 0;
          if (f.mag->mis) F::mis(f, p, false);
          const double tilt = f.mag->p->tiltd;
          if (tilt != 0 || std::isnan(tilt)) F::tilt(p, -tilt);
          if (code == 2 || code == 3) F::patch(f, p, false);
          if (f.mag->spin_mirrored) F::tilt(p, std::numbers::pi);
          if (p.spin_as_quaternion) F::renormalise(p);
        }
        F::orbit(c, p, k);
        break;
      }
      default:
        break;
    }
    if (modulated && f.mag->slow_ac != 0) s_def_element::restore_anbn_single(*f.mag, *f.magp);
    if (inside) F::to_kesp(p, conversion_beta(f, 5), k.time);
  }
  p.lost = !precision_constants::check_stable;
  if (p.lost) {
    definition::lost_fibre = &f;
    definition::lost_node = &c;
    F::record_xlost(p);
  }
  p.last_node = &c;
  p.last_e = definition::global_e;
}

}  // namespace vok::vok_spin::detail
