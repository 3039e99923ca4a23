#pragma once
// Template bodies of the fibre step, its blocks and the fibre walks, one
// template per r/p twin; `fibre_forms` says what the real and the real_8
// forms do differently (magnet form, tilt, body, knob switching, texts).

#include <cmath>
#include <string>
#include <type_traits>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_def_element_track.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"
#include "vok/tracking/s_euclidean.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_num.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::s_tracking {

template <class T>
using vec6 = std::array<T, 6>;

template <class T>
struct fibre_forms;

template <>
struct fibre_forms<double> {
  using magnet = element;
  static magnet& mag(const fibre& c) { return *c.mag; }
  static void tilt(double a, int end, vec6<double>& x) { s_status::dtiltr_external(a, end, x); }
  static void body(magnet& m, vec6<double>& x, const internal_state& k, mid_orbit* mid) { trackr(m, x, k, mid); }
  static void knob_on(const internal_state&) {}
  static void knob_off() {}
  static void fibre_step(fibre& c, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
    track_fibre_r(c, x, k, mid);
  }
  static constexpr const char* fibre_lost = "exceed absolute_aperture in TRACK_FIBRE_R";
};

template <>
struct fibre_forms<real_8> {
  using magnet = elementp;
  static magnet& mag(const fibre& c) { return *c.magp; }
  static void tilt(double a, int end, vec6<real_8>& x) { s_status::dtiltp_external(a, end, x); }
  static void body(magnet& m, vec6<real_8>& x, const internal_state& k, mid_orbit*) { trackp(m, x, k); }
  static void knob_on(const internal_state& k) {
    if (k.para_in) definition::knob = true;
  }
  static void knob_off() { definition::knob = s_extend_poly::always_knobs; }
  static void fibre_step(fibre& c, vec6<real_8>& x, const internal_state& k, mid_orbit*) { track_fibre_p(c, x, k); }
  static constexpr const char* fibre_lost = "exceed absolute_aperture in TRACK_FIBRE_P";
};

// The beta0 the frame changes of c's magnet use.
template <class T>
double chart_beta0(const fibre& c) {
  const magnet_chart& p = *fibre_forms<T>::mag(c).p;
  return p.beta0 ? *p.beta0 : *c.beta0;
}

// The chart's particle links aimed at c's own cells.
inline void point_chart(magnet_chart& p, const fibre& c) {
  p.beta0 = c.beta0;
  p.gamma0i = c.gamma0i;
  p.gambet = c.gambet;
  p.charge = c.charge;
  p.dir = c.dir;
  p.mass = c.mass;
}

template <class T>
void energy_patch(vec6<T>& x, double p_old, double beta_old, double p_new, double beta_new, const internal_state& k) {
  using N = num_forms::num<T>;
  const double ratio = p_old / p_new;
  N::set(x[1], x[1] * ratio);
  N::set(x[3], x[3] * ratio);
  if (k.time || s_def_element::recirculator_cheat) {
    typename N::local d, r;
    N::set(d.v, N::root(1.0 + 2.0 * x[4] / beta_old + x[4] * x[4]));
    N::set(d.v, d.v * ratio - 1.0);
    N::set(r.v, N::root(1.0 / (beta_new * beta_new) + 2.0 * d.v + d.v * d.v));
    N::set(x[4], (2.0 * d.v + d.v * d.v) / (1.0 / beta_new + r.v));
  } else {
    N::set(x[4], (1.0 + x[4]) * ratio - 1.0);
  }
}

template <class T>
void patch_fib(const fibre& c, vec6<T>& x, const internal_state& k, bool exact, bool entering) {
  using N = num_forms::num<T>;
  const patch& p = *c.patch;
  const double beta0 = chart_beta0<T>(c);
  const int x1 = entering ? p.a_x1.value_or(1) : p.b_x1.value_or(1);
  const int x2 = entering ? p.a_x2.value_or(1) : p.b_x2.value_or(1);
  const point3 ang = (entering ? p.a_ang : p.b_ang).value_or(point3{});
  const point3 d = (entering ? p.a_d : p.b_d).value_or(point3{});
  if (x1 != 1) {
    N::set(x[2], x[2] * static_cast<double>(x1));
    N::set(x[3], x[3] * static_cast<double>(x1));
  }
  s_euclidean::rot_yz(ang[0], x, beta0, exact, k.time);
  s_euclidean::rot_xz(ang[1], x, beta0, exact, k.time);
  s_euclidean::rot_xy(ang[2], x);
  s_euclidean::trans(d, x, beta0, exact, k.time);
  if (x2 != 1) {
    N::set(x[2], x[2] * static_cast<double>(x2));
    N::set(x[3], x[3] * static_cast<double>(x2));
  }
}

template <class T>
void mis_fib(const fibre& c, vec6<T>& x, const internal_state& k, bool exact, bool entering) {
  if (c.chart == nullptr) return;
  const chart& ch = *c.chart;
  const double beta0 = chart_beta0<T>(c);
  if (*c.dir == 1) {
    const point3 ang = (entering ? ch.ang_in : ch.ang_out).value_or(point3{});
    const point3 d = (entering ? ch.d_in : ch.d_out).value_or(point3{});
    s_euclidean::rot_yz(ang[0], x, beta0, exact, k.time);
    s_euclidean::rot_xz(ang[1], x, beta0, exact, k.time);
    s_euclidean::rot_xy(ang[2], x);
    s_euclidean::trans(d, x, beta0, exact, k.time);
  } else {
    const point3 ang = (entering ? ch.ang_out : ch.ang_in).value_or(point3{});
    const point3 d = (entering ? ch.d_out : ch.d_in).value_or(point3{});
    s_euclidean::trans(point3{-d[0], -d[1], d[2]}, x, beta0, exact, k.time);
    s_euclidean::rot_xy(-ang[2], x);
    s_euclidean::rot_xz(ang[1], x, beta0, exact, k.time);
    s_euclidean::rot_yz(ang[0], x, beta0, exact, k.time);
  }
}

// The entrance energy patch of c (codes 1, 3, 4): from the previous fibre's
// reference unless that fibre converted at its exit, or from the far side.
template <class T>
void entrance_energy(const fibre& c, vec6<T>& x, const internal_state& k) {
  if (c.patch == nullptr) return;
  const patch& pa = *c.patch;
  const int e = pa.energy.value_or(0);
  if (e == 0 || e == 2 || e == 5) return;
  const magnet_chart& p = *fibre_forms<T>::mag(c).p;
  const fibre* prev = c.previous;
  if (prev != nullptr && e != 4) {
    const int pe = prev->patch ? prev->patch->energy.value_or(0) : 0;
    if (pe != 0 && pe != 1 && pe != 4) return;
    energy_patch(x, fibre_forms<T>::mag(*prev).p->p0c, *prev->beta0, p.p0c, *c.beta0, k);
  } else {
    energy_patch(x, pa.ref_p0c.value_or(0), pa.ref_beta0.value_or(0), p.p0c, *c.beta0, k);
  }
}

// The exit energy patch of c (codes 2, 3, 5): into the next fibre's
// reference, or the far side's.
template <class T>
void exit_energy(const fibre& c, vec6<T>& x, const internal_state& k) {
  if (c.patch == nullptr) return;
  const patch& pa = *c.patch;
  const int e = pa.energy.value_or(0);
  if (e == 0 || e == 1 || e == 4) return;
  const fibre* next = c.next;
  if (next != nullptr && e != 5) {
    energy_patch(x, fibre_forms<T>::mag(c).p->p0c, *c.beta0, fibre_forms<T>::mag(*next).p->p0c, *next->beta0, k);
  } else {
    energy_patch(x, c.mag->p->p0c, *c.beta0, pa.ref_p0c.value_or(0), pa.ref_beta0.value_or(0), k);
  }
}

// Time patch of one end: codes other than 0 and 2 (entrance), 0 and 1 (exit).
template <class T>
void time_patch(const fibre& c, vec6<T>& x, const internal_state& k, bool entering) {
  using N = num_forms::num<T>;
  if (c.patch == nullptr || k.totalpath != 0) return;
  const patch& pa = *c.patch;
  const int t = pa.time.value_or(0);
  if (t == 0 || t == (entering ? 2 : 1)) return;
  const double shift = entering ? (k.time ? pa.a_t.value_or(0) : pa.a_l.value_or(0))
                                : (k.time ? pa.b_t.value_or(0) : pa.b_l.value_or(0));
  N::set(x[5], x[5] - shift);
}

template <class T>
bool geometric_patch(const fibre& c, bool entering) {
  if (c.patch == nullptr) return false;
  const int g = c.patch->patch.value_or(0);
  return g == 3 || g == (entering ? 1 : 2);
}

template <class T>
bool exact_patch(const fibre& c) {
  return always_exact_patching || fibre_forms<T>::mag(c).p->exact;
}

// Energy, geometric and time patch, tilt and misalignment into the magnet.
template <class T>
void fibre_front(fibre& c, vec6<T>& x, const internal_state& k) {
  using F = fibre_forms<T>;
  typename F::magnet& m = F::mag(c);
  entrance_energy(c, x, k);
  if (geometric_patch<T>(c, true)) patch_fib(c, x, k, exact_patch<T>(c), true);
  time_patch(c, x, k, true);
  F::tilt(m.p->tiltd, 1, x);
  if (m.mis) mis_fib(c, x, k, s_def_element::always_exactmis, true);
}

template <class T>
void fibre_back(fibre& c, vec6<T>& x, const internal_state& k) {
  using F = fibre_forms<T>;
  typename F::magnet& m = F::mag(c);
  if (m.mis) mis_fib(c, x, k, s_def_element::always_exactmis, false);
  F::tilt(m.p->tiltd, 2, x);
  time_patch(c, x, k, false);
  if (geometric_patch<T>(c, false)) patch_fib(c, x, k, exact_patch<T>(c), false);
  exit_energy(c, x, k);
}

// The loss test of a whole vector against the absolute apertures.
template <class T>
bool beyond_aperture(const vec6<T>& x) {
  using N = num_forms::num<T>;
  return std::fabs(N::constant(x[0])) + std::fabs(N::constant(x[2])) > precision_constants::absolute_aperture ||
         std::fabs(N::constant(x[5])) > precision_constants::t_aperture;
}

template <class T>
void record_lost(const vec6<T>& x, const char* text) {
  using N = num_forms::num<T>;
  precision_constants::set_messagelost(text);
  for (int i = 0; i < 6; ++i) precision_constants::xlost[i] = N::constant(x[i]);
  precision_constants::check_stable = false;
}

// The fibre step; mid only on the real form.
template <class T>
void fibre_step(fibre& c, vec6<T>& x, const internal_state& k, mid_orbit* mid) {
  using F = fibre_forms<T>;
  if (!precision_constants::check_stable) definition::reset_aperture_flag();
  typename F::magnet& m = F::mag(c);
  point_chart(*m.p, c);
  F::knob_on(k);
  std::array<double, 6>* xr = nullptr;
  if constexpr (std::is_same_v<T, double>) xr = &x;
  const auto record = [&](int i) {
    if (mid) xmidr(*mid, *xr, i);
  };
  const auto next_record = [&] {
    if (mid) xmidr(*mid, *xr, *mid->pos + 1);
  };
  if (mid) {
    mid->parent_fibre = &c;
    mid->f->parent_fibre = &c;
    mid->f->pos = mid->pos.get();
    record(-6);
    (*mid->ipos)[0] = *mid->pos;
  }
  entrance_energy(c, x, k);
  record(-5);
  if (geometric_patch<T>(c, true)) patch_fib(c, x, k, exact_patch<T>(c), true);
  record(-4);
  time_patch(c, x, k, true);
  record(-3);
  F::tilt(m.p->tiltd, 1, x);
  record(-2);
  if (m.mis) mis_fib(c, x, k, s_def_element::always_exactmis, true);
  record(-1);
  if (mid) (*mid->ipos)[1] = *mid->pos;
  F::body(m, x, k, mid);
  next_record();
  if (mid) (*mid->ipos)[2] = *mid->pos;
  if (m.mis) mis_fib(c, x, k, s_def_element::always_exactmis, false);
  next_record();
  F::tilt(m.p->tiltd, 2, x);
  next_record();
  time_patch(c, x, k, false);
  next_record();
  if (geometric_patch<T>(c, false)) patch_fib(c, x, k, exact_patch<T>(c), false);
  next_record();
  exit_energy(c, x, k);
  F::knob_off();
  if (mid) {
    next_record();
    (*mid->ipos)[3] = *mid->pos;
    if (mid->f->want_frames && *mid->f->want_frames) {
      basis3 ent;
      point3 a;
      g_frame(*mid->f, ent, a, -7);
      s_family::survey_fibre(c, ent, a, false, false, mid->f.get());
    } else {
      survey_inner_mag(*mid->f);
    }
  }
  if (beyond_aperture(x)) record_lost(x, F::fibre_lost);
  if (!precision_constants::check_stable) definition::lost_fibre = &c;
}

// messagelost = " Error in tracking " + the fibre's name (24 characters) +
// " " + the old text; cut at its capacity.
inline void prefix_lost(const fibre& c) {
  std::string name = c.mag->name;
  name.resize(24, ' ');
  std::string old = precision_constants::messagelost;
  old.erase(old.find_last_not_of(' ') == std::string::npos ? 0 : old.find_last_not_of(' ') + 1);
  precision_constants::set_messagelost(" Error in tracking " + name + " " + old);
}

template <class T>
void layout_walk(layout& r, vec6<T>& x, int i1, int stop, const internal_state& k, mid_orbit* mid) {
  fibre* c = nullptr;
  s_fibre_bundle::move_to_p(r, c, i1);
  const int n = r.n.value_or(0);
  if (stop < i1) stop += n;
  for (int j = i1; j < stop && c != nullptr; ++j) {
    fibre_forms<T>::fibre_step(*c, x, k, mid);
    if (!precision_constants::check_stable) {
      definition::lost_fibre = c;
      prefix_lost(*c);
      break;
    }
    c = c->next;
  }
  precision_constants::stable_da = true;
}

template <class T>
int one_turn_stop(const layout& r, int i1) {
  const int n = r.n.value_or(0);
  return r.closed.value_or(false) ? n + i1 : n + 1;
}

template <class T>
void fibre_based(vec6<T>& x, const internal_state& k, fibre& f1, fibre* f2) {
  fibre* stop = f2;
  fibre* last = nullptr;
  if (f2 == nullptr) {
    const layout* r = f1.parent_layout;
    stop = last = (r && r->closed.value_or(false)) ? f1.previous : (r ? r->end : nullptr);
  }
  fibre* c = &f1;
  // a stop that does not lie ahead on a line ends the walk at the line's end
  while (c != nullptr && c != stop) {
    fibre_forms<T>::fibre_step(*c, x, k, nullptr);
    if (!precision_constants::check_stable) {
      prefix_lost(*c);
      break;
    }
    c = c->next;
  }
  if (last != nullptr && c == last && precision_constants::check_stable) fibre_forms<T>::fibre_step(*last, x, k, nullptr);
  precision_constants::stable_da = true;
}

}  // namespace vok::s_tracking
