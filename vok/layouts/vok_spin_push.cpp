// The spin side of tracking through a magnet, written once over the number
// type: elementary rotations, the body-step push, faces, patches,
// misalignments and the radiation step.

#include "vok/layouts/vok_spin_push.hpp"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/gauss_dis.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/vok_spin_fields.hpp"
#include "vok/layouts/vok_spin_traits.hpp"
#include "vok/polymorphic/polymorphic_taylor_quaternion.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/integrators/s_def_kind_pancake.hpp"
#include "vok/integrators/s_def_kind_superdrift.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/tracking/s_frame.hpp"

namespace vok::vok_spin {

namespace {

using num_forms::num;
namespace pt = polymorphic_taylor;
using tree_element_module::probe_of;

// q <- dq q with dq = (d0, d1, d2, d3).
// The Hamilton product written out here so the hot path keeps it inline.
void left_multiply(probe& p, double d0, double d1, double d2, double d3) {
  if (!precision_constants::stable_da) {
    p.quat = tpsa::quaternion{};
    return;
  }
  const auto q = p.quat.x;
  p.quat.x[0] = d0 * q[0] - d1 * q[1] - d2 * q[2] - d3 * q[3];
  p.quat.x[1] = d0 * q[1] + d1 * q[0] + d2 * q[3] - d3 * q[2];
  p.quat.x[2] = d0 * q[2] + d2 * q[0] + d3 * q[1] - d1 * q[3];
  p.quat.x[3] = d0 * q[3] + d3 * q[0] + d1 * q[2] - d2 * q[1];
}
template <class A>
void left_multiply(probe_8& p, const A& d0, const A& d1, const A& d2, const A& d3) {
  pt::quaternion_8 dq;
  pt::allocquaternion(dq);
  num<A>::set(dq.x[0], d0);
  num<A>::set(dq.x[1], d1);
  num<A>::set(dq.x[2], d2);
  num<A>::set(dq.x[3], d3);
  pt::equalq(p.quat, pt::mulq(dq, p.quat));
  pt::killquaternion(dq);
}
void left_multiply(probe_8& p, double d0, double d1, double d2, double d3) {
  pt::quaternion_8 dq;
  pt::allocquaternion(dq);
  pt::dequaldacon(dq.x[0], d0);
  pt::dequaldacon(dq.x[1], d1);
  pt::dequaldacon(dq.x[2], d2);
  pt::dequaldacon(dq.x[3], d3);
  pt::equalq(p.quat, pt::mulq(dq, p.quat));
  pt::killquaternion(dq);
}

// Components a, b of every spin vector: a <- c a + s b; b <- c b - s a.
template <class T, class S>
void turn_pair(probe_of<T>& p, int a, int b, const S& c, const S& s) {
  using N = num<T>;
  typename N::local old;
  for (int i = 1; i <= 3; ++i) {
    auto& v = p.spin[i].v;
    N::set(old.v, v[a]);
    N::set(v[a], c * v[a] + s * v[b]);
    N::set(v[b], c * v[b] - s * old.v);
  }
}

template <class T>
void rot_x(probe_of<T>& p, double th) {
  if (p.spin_as_quaternion) {
    left_multiply(p, std::cos(th / 2), -std::sin(th / 2), 0.0, 0.0);
  } else {
    turn_pair<T>(p, 2, 3, std::cos(th), std::sin(th));
  }
}
template <class T>
void rot_y(probe_of<T>& p, double th) {
  if (p.spin_as_quaternion) {
    left_multiply(p, std::cos(th / 2), 0.0, std::sin(th / 2), 0.0);
  } else {
    turn_pair<T>(p, 1, 3, std::cos(th), std::sin(th));
  }
}
template <class T>
void rot_z(probe_of<T>& p, double th) {
  if (p.spin_as_quaternion) {
    left_multiply(p, std::cos(th / 2), 0.0, 0.0, -std::sin(th / 2));
  } else {
    turn_pair<T>(p, 1, 2, std::cos(th), std::sin(th));
  }
}

// cos n and sin n / n of the half angle n, n^2 given.
void half_turn(double n2, double& c, double& s) {
  // A step turns the spin by far less than 0.1 rad: there the series in n^2
  // meet cos n and sin n / n to below half an ulp, with no square root.
  if (n2 < 1e-2) {
    constexpr double c2 = 1.0 / 2, c4 = 1.0 / 12, c6 = 1.0 / 30, c8 = 1.0 / 56;
    constexpr double s2 = 1.0 / 6, s4 = 1.0 / 20, s6 = 1.0 / 42, s8 = 1.0 / 72;
    c = 1 - n2 * c2 * (1 - n2 * c4 * (1 - n2 * c6 * (1 - n2 * c8)));
    s = 1 - n2 * s2 * (1 - n2 * s4 * (1 - n2 * s6 * (1 - n2 * s8)));
    return;
  }
  const double n = std::sqrt(n2);
  s = std::sin(n) / n;
  c = std::cos(n);
}

// Turn by the angle vector h OM: exactly on a quaternion, by the symmetric
// five-rotation split (second order in h) on the spin vectors.
void rotate_by(probe& p, const v3<double>& OM, double h) {
  if (p.spin_as_quaternion) {
    const double a1 = h / 2 * OM[0], a2 = h / 2 * OM[1], a3 = h / 2 * OM[2];
    const double n2 = a1 * a1 + a2 * a2 + a3 * a3;
    if (n2 == 0) return;
    double c = 0, s = 0;
    half_turn(n2, c, s);
    left_multiply(p, c, s * a1, s * a2, s * a3);
    return;
  }
  const double al = h * OM[0] / 2, be = h * OM[1] / 2, ga = h * OM[2];
  const double ca = std::cos(-al), sa = std::sin(-al), cb = std::cos(be), sb = std::sin(be);
  const double cg = std::cos(-ga), sg = std::sin(-ga);
  turn_pair<double>(p, 2, 3, ca, sa);
  turn_pair<double>(p, 1, 3, cb, sb);
  turn_pair<double>(p, 1, 2, cg, sg);
  turn_pair<double>(p, 1, 3, cb, sb);
  turn_pair<double>(p, 2, 3, ca, sa);
}

// The series sin(sqrt x)/sqrt x and cos(sqrt x) stay analytic at a zero angle.
void rotate_by(probe_8& p, const v3<real_8>& OM, const real_8& h) {
  using N = num<real_8>;
  if (p.spin_as_quaternion) {
    spin_work<real_8, 3> a;
    N::local norm, st, c0;
    for (int i = 0; i < 3; ++i) N::set(a.v[i], h * OM[i] / 2.0);
    N::set(norm.v, a.v[0] * a.v[0] + a.v[1] * a.v[1] + a.v[2] * a.v[2]);
    N::set(st.v, pt::sin_quaternionp(norm.v));
    N::set(c0.v, pt::cos_quaternionp(norm.v));
    N::local d1, d2, d3;
    N::set(d1.v, st.v * a.v[0]);
    N::set(d2.v, st.v * a.v[1]);
    N::set(d3.v, st.v * a.v[2]);
    left_multiply(p, c0.v, d1.v, d2.v, d3.v);
    return;
  }
  N::local ang, ca, sa, cb, sb, cg, sg;
  N::set(ang.v, -(h * OM[0]) / 2.0);
  N::set(ca.v, pt::dcost(ang.v));
  N::set(sa.v, pt::dsint(ang.v));
  N::set(ang.v, h * OM[1] / 2.0);
  N::set(cb.v, pt::dcost(ang.v));
  N::set(sb.v, pt::dsint(ang.v));
  N::set(ang.v, -(h * OM[2]));
  N::set(cg.v, pt::dcost(ang.v));
  N::set(sg.v, pt::dsint(ang.v));
  turn_pair<real_8>(p, 2, 3, ca.v, sa.v);
  turn_pair<real_8>(p, 1, 3, cb.v, sb.v);
  turn_pair<real_8>(p, 1, 2, cg.v, sg.v);
  turn_pair<real_8>(p, 1, 3, cb.v, sb.v);
  turn_pair<real_8>(p, 2, 3, ca.v, sa.v);
}

// rotate_by(p, (0, th, 0), 1) without the products by its zero components:
// the same numbers.
void rotate_about_y(probe& p, double th) {
  if (p.spin_as_quaternion) {
    const double a2 = 1.0 / 2 * th;
    const double n2 = a2 * a2;
    if (n2 == 0) return;
    double c = 0, s = 0;
    half_turn(n2, c, s);
    if (!precision_constants::stable_da) {
      p.quat = tpsa::quaternion{};
      return;
    }
    const double d2 = s * a2;
    const auto q = p.quat.x;
    p.quat.x[0] = c * q[0] - d2 * q[2];
    p.quat.x[1] = c * q[1] + d2 * q[3];
    p.quat.x[2] = c * q[2] + d2 * q[0];
    p.quat.x[3] = c * q[3] - d2 * q[1];
    return;
  }
  const double be = th / 2;
  const double cb = std::cos(be), sb = std::sin(be);
  turn_pair<double>(p, 1, 3, cb, sb);
  turn_pair<double>(p, 1, 3, cb, sb);
}
void rotate_about_y(probe_8& p, const real_8& th) {
  using N = num<real_8>;
  if (p.spin_as_quaternion) {
    N::local a, norm, st, c0, d2;
    N::set(a.v, th / 2.0);
    N::set(norm.v, a.v * a.v);
    N::set(st.v, pt::sin_quaternionp(norm.v));
    N::set(c0.v, pt::cos_quaternionp(norm.v));
    N::set(d2.v, st.v * a.v);
    spin_work<real_8, 4> q;
    for (int i = 0; i < 4; ++i) N::set(q.v[i], p.quat.x[i]);
    N::set(p.quat.x[0], c0.v * q.v[0] - d2.v * q.v[2]);
    N::set(p.quat.x[1], d2.v * q.v[3] + c0.v * q.v[1]);
    N::set(p.quat.x[2], c0.v * q.v[2] + d2.v * q.v[0]);
    N::set(p.quat.x[3], c0.v * q.v[3] - d2.v * q.v[1]);
    return;
  }
  N::local ang, cb, sb;
  N::set(ang.v, th / 2.0);
  N::set(cb.v, pt::dcost(ang.v));
  N::set(sb.v, pt::dsint(ang.v));
  turn_pair<real_8>(p, 1, 3, cb.v, sb.v);
  turn_pair<real_8>(p, 1, 3, cb.v, sb.v);
}

thread_local omega_memo_scope::memo* active_memo = nullptr;

// Kinds whose body field and precession do not depend on the step, and that
// leave the orbit untouched while computing it.
bool same_every_step(int kind) {
  switch (kind) {
    case 32:
    case 33:
    case 35:
    case 36:
    case 37:
    case 46:
    case 47:
    case 50:
      return true;
    default:
      return false;
  }
}

void omega_of(integration_node& c, v3<double>& OM, double& B2, double& DLDS, v2<double>& XP, probe& p, int pos,
              const internal_state& k, face_part part = face_part::whole) {
  omega_memo_scope::memo* m = active_memo;
  // a modulated magnet may change its strengths between two steps
  const bool memo_ok = m && pos >= 0 && !k.modulation && same_every_step(c.parent_fibre->mag->kind);
  if (memo_ok && m->f == c.parent_fibre && m->k == &k && std::memcmp(m->x.data(), p.orbit.data(), sizeof m->x) == 0) {
    OM = m->om;
    B2 = m->b2;
    DLDS = m->dlds;
    XP = m->xp;
    return;
  }
  const std::array<double, 6> x = p.orbit;
  get_omega_spinr(c, OM, B2, DLDS, XP, p.orbit, pos, k, part);
  if (!memo_ok) return;
  if (!precision_constants::check_stable) {
    m->f = nullptr;
    return;
  }
  *m = {c.parent_fibre, &k, x, OM, XP, B2, DLDS};
}
void omega_of(integration_node& c, v3<real_8>& OM, real_8& B2, real_8& DLDS, v2<real_8>& XP, probe_8& p, int pos,
              const internal_state& k, face_part part = face_part::whole) {
  get_omega_spinp(c, OM, B2, DLDS, XP, p.orbit, pos, k, part);
}

void radiate(integration_node& c, double ds, double fac, probe& p, double b2, double dlds, const v2<double>&,
             bool before, const internal_state& k, int pos) {
  radiate_2r(c, ds, fac, p, b2, dlds, before, k, pos);
}
void radiate(integration_node& c, const real_8& ds, double fac, probe_8& p, const real_8& b2, const real_8& dlds,
             const v2<real_8>& xp, bool before, const internal_state& k, int pos) {
  radiate_2p(c, ds, fac, p, b2, dlds, xp, before, k, pos);
}

// The knob bracket of the polymorphic form.
template <class T>
void knob_on(const internal_state& k) {
  if constexpr (!std::is_same_v<T, double>) {
    if (k.para_in) definition::knob = true;
  }
}
template <class T>
void knob_off() {
  if constexpr (!std::is_same_v<T, double>) definition::knob = false;
}
template <class T>
bool spin_step_runs(integration_node& c, const internal_state& k) {
  if (!precision_constants::check_stable) return false;
  if (!k.radiation && !k.envelope && !k.spin) return false;
  return spin_traits<T>::mag(*c.parent_fibre).kind > 31;
}

// The precession at the probe turned into a rotation over h = fac ds (fac
// alone for a thin kick); a face takes ds = fac = 1 and no radiation.
template <class T, class DS>
void push(integration_node& c, const DS& ds, double fac, probe_of<T>& p, bool before, const internal_state& k,
          int pos, bool with_radiation = true, face_part part = face_part::whole) {
  using N = num<T>;
  if (!spin_step_runs<T>(c, k)) return;
  const bool rad = with_radiation && (k.radiation || k.envelope);
  const auto& el = spin_traits<T>::mag(*c.parent_fibre);
  knob_on<T>(k);
  spin_work<T, 3> OM;
  spin_work<T, 2> XP;
  typename N::local B2, DLDS, h;
  N::set_value(B2.v, 0.0);
  omega_of(c, OM.v, B2.v, DLDS.v, XP.v, p, pos, k, part);
  // a face (ds a plain 1 on a probe_8) never radiates
  constexpr bool can_radiate = std::is_same_v<DS, T>;
  if constexpr (can_radiate) {
    if (before && rad) radiate(c, ds, fac, p, B2.v, DLDS.v, XP.v, before, k, pos);
  }
  if (k.spin) {
    if (el.kind == 33) {
      N::set_value(h.v, fac);
    } else if constexpr (std::is_same_v<DS, double>) {
      N::set_value(h.v, fac * ds);
    } else {
      N::set(h.v, fac * ds);
    }
    rotate_by(p, OM.v, h.v);
  }
  if constexpr (can_radiate) {
    if (!before && rad) radiate(c, ds, fac, p, B2.v, DLDS.v, XP.v, before, k, pos);
  }
  knob_off<T>();
}

}  // namespace

omega_memo_scope::omega_memo_scope() : outer_(active_memo) { active_memo = &m_; }
omega_memo_scope::~omega_memo_scope() { active_memo = outer_; }

void rot_spin_xr(probe& p, double theta) { rot_x<double>(p, theta); }
void rot_spin_yr(probe& p, double theta) { rot_y<double>(p, theta); }
void rot_spin_zr(probe& p, double theta) { rot_z<double>(p, theta); }
void rot_spin_xp(probe_8& p, double theta) { rot_x<real_8>(p, theta); }
void rot_spin_yp(probe_8& p, double theta) { rot_y<real_8>(p, theta); }
void rot_spin_zp(probe_8& p, double theta) { rot_z<real_8>(p, theta); }

void push_spinr(integration_node& c, double ds, double fac, probe& p, bool before, const internal_state& k, int pos) {
  push<double>(c, ds, fac, p, before, k, pos);
}
void push_spinp(integration_node& c, const real_8& ds, double fac, probe_8& p, bool before, const internal_state& k,
                int pos) {
  push<real_8>(c, ds, fac, p, before, k, pos);
}

bool kick_spin_step(integration_node& c, const internal_state& k) {
  if (!k.spin || k.radiation || k.envelope || !precision_constants::check_stable) return false;
  const element& el = *c.parent_fibre->mag;
  switch (el.kind) {
    case 32:
    case 35:
    case 36:
    case 37:
      break;
    case 55:
      // the Runge-Kutta wiggler has no kicks
      if (el.wi->xprime && *el.wi->xprime) return false;
      break;
    default:
      return false;
  }
  return split_by_kicks(el);
}

namespace {

void rest_of(integration_node& c, const v6<double>& X, v3<double>& OM, double& lean, int pos, const internal_state& k,
             kick_field<double>* kf, bend_velocity<double>* vel) {
  bend_restr(c, X, OM, lean, pos, k, kf, vel);
}
void rest_of(integration_node& c, const v6<real_8>& X, v3<real_8>& OM, real_8& lean, int pos,
             const internal_state& k, kick_field<real_8>* kf, bend_velocity<real_8>* vel) {
  bend_restp(c, X, OM, lean, pos, k, kf, vel);
}
void vertical_of(integration_node& c, const v6<double>& X0, const v6<double>& X1, double ds, double lean,
                 v3<double>& A, double& dth, const internal_state& k, bend_velocity<double>* v0,
                 bend_velocity<double>* v1) {
  bend_turnr(c, X0, X1, ds, lean, A, dth, k, v0, v1);
}
void vertical_of(integration_node& c, const v6<real_8>& X0, const v6<real_8>& X1, const real_8& ds,
                 const real_8& lean, v3<real_8>& A, real_8& dth, const internal_state& k,
                 bend_velocity<real_8>* v0, bend_velocity<real_8>* v1) {
  bend_turnp(c, X0, X1, ds, lean, A, dth, k, v0, v1);
}
void omega_at(integration_node& c, v3<double>& OM, double& B2, double& DLDS, v2<double>& XP, v6<double>& X, int pos,
              const internal_state& k, kick_field<double>* kf) {
  get_omega_spinr(c, OM, B2, DLDS, XP, X, pos, k, face_part::whole, kf, false);
}
void omega_at(integration_node& c, v3<real_8>& OM, real_8& B2, real_8& DLDS, v2<real_8>& XP, v6<real_8>& X, int pos,
              const internal_state& k, kick_field<real_8>* kf) {
  get_omega_spinp(c, OM, B2, DLDS, XP, X, pos, k, face_part::whole, kf, false);
}

// Whether a is b to the bit, every coefficient of a series.
bool same_point(const v6<double>& a, const v6<double>& b) { return std::memcmp(a.data(), b.data(), sizeof a) == 0; }
bool same_point(const v6<real_8>& a, const v6<real_8>& b) {
  num<real_8>::local d;
  for (int i = 0; i < 6; ++i) {
    num<real_8>::set(d.v, a[i] - b[i]);
    if (pt::full_abst(d.v) != 0) return false;
  }
  return true;
}

// The velocity where the step's last piece ended, taken into v when x is
// that place.
template <class T>
void take_end(kick_memo<T>& m, const v6<T>& x, bend_velocity<T>& v) {
  using N = num<T>;
  if (!m.end.held || !same_point(x, m.end_x.v)) return;
  for (int i = 0; i < 3; ++i) N::set(v.ed.v[i], m.end.ed.v[i]);
  N::set(v.xpa.v, m.end.xpa.v);
  N::set(v.pz.v, m.end.pz.v);
  v.held = true;
}
template <class T>
void keep_end(kick_memo<T>& m, const v6<T>& x, const bend_velocity<T>& v) {
  using N = num<T>;
  m.end.held = false;
  if (!v.held) return;
  for (int i = 0; i < 6; ++i) N::set(m.end_x.v[i], x[i]);
  for (int i = 0; i < 3; ++i) N::set(m.end.ed.v[i], v.ed.v[i]);
  N::set(m.end.xpa.v, v.xpa.v);
  N::set(m.end.pz.v, v.pz.v);
  m.end.held = true;
}

// The turn before a kick reads the field at its place and, in a bend, the
// rest's lean there; the turn after it takes that field, and in a bend the
// precession the vertical turn across the kick has read after it.
template <class T>
void kick_turn(integration_node& c, probe_of<T>& p, const internal_state& k, int pos, const s_def_kind::vec6<T>& x,
               const T& w, const T* z, bool bend, bool after, kick_memo<T>& m) {
  using N = num<T>;
  if (!after) m.clear();
  if (!spin_step_runs<T>(c, k)) return;
  knob_on<T>(k);
  spin_work<T, 3> OM;
  typename N::local h;
  if (bend && after && m.rest_held) {
    for (int i = 0; i < 3; ++i) N::set(OM.v[i], m.om_after.v[i]);
  } else if (bend) {
    typename N::local lean;
    if (!after) take_end(m, x, m.before);
    rest_of(c, x, OM.v, lean.v, pos, k, &m.field, after ? nullptr : &m.before);
    if (!after) N::set(m.lean_before.v, lean.v);
  } else {
    // the precession moves what it reads and puts it back: on a copy
    spin_work<T, 6> X;
    for (int i = 0; i < 6; ++i) N::set(X.v[i], x[i]);
    spin_work<T, 2> XP;
    typename N::local B2, DLDS;
    N::set_value(B2.v, 0.0);
    kick_z<T> = z;
    omega_at(c, OM.v, B2.v, DLDS.v, XP.v, X.v, pos, k, &m.field);
    kick_z<T> = nullptr;
  }
  N::set(h.v, w / 2.0);
  rotate_by(p, OM.v, h.v);
  knob_off<T>();
}

// The velocity's turn across a kick less what the rest of the field turned
// it by (the lean, its rate taken at the kick's two sides); none of the
// frame's own turn. A drift's turn is its sector's, field or none.
template <class T>
void piece_turn(integration_node& c, probe_of<T>& p, const internal_state& k, int pos,
                const s_def_kind::vec6<T>& x0, const s_def_kind::vec6<T>& x1, const T& len, bool kick,
                kick_memo<T>& m) {
  using N = num<T>;
  if (!spin_step_runs<T>(c, k)) return;
  knob_on<T>(k);
  // the reads below leave their orbit alone: no copies of x0 and x1
  const auto& X0 = x0;
  const auto& X1 = x1;
  spin_work<T, 3> A, R;
  typename N::local lean, l0, l1, ds, dth, one;
  if (kick) {
    if (m.before.held) {
      N::set(l0.v, m.lean_before.v);
    } else {
      rest_of(c, X0, R.v, l0.v, pos, k, &m.field, &m.before);
    }
    rest_of(c, X1, R.v, l1.v, pos, k, &m.field, &m.after);
    for (int i = 0; i < 3; ++i) N::set(m.om_after.v[i], R.v[i]);
    m.rest_held = true;
    N::set(lean.v, len * (l0.v + l1.v) / 2.0);
    N::set_value(ds.v, 0.0);
  } else {
    N::set_value(lean.v, 0.0);
    N::set(ds.v, len);
  }
  // a kick's velocities on its two sides were read by the rest's turns; a
  // drift starts where the last piece ended
  bend_velocity<T> d0, d1;
  if (!kick) take_end(m, X0, d0);
  vertical_of(c, X0, X1, ds.v, lean.v, A.v, dth.v, k, kick ? &m.before : &d0, kick ? &m.after : &d1);
  keep_end(m, X1, kick ? m.after : d1);
  N::set_value(one.v, 1.0);
  rotate_by(p, A.v, one.v);
  rotate_about_y(p, dth.v);
  knob_off<T>();
}

}  // namespace

void kick_spin_turn(integration_node& c, probe& p, const internal_state& k, int pos, const s_def_kind::vec6<double>& x,
                    const double& w, const double* z, bool bend, bool after, kick_memo<double>& m) {
  kick_turn<double>(c, p, k, pos, x, w, z, bend, after, m);
}
void kick_spin_turn(integration_node& c, probe_8& p, const internal_state& k, int pos,
                    const s_def_kind::vec6<real_8>& x, const real_8& w, const real_8* z, bool bend, bool after,
                    kick_memo<real_8>& m) {
  kick_turn<real_8>(c, p, k, pos, x, w, z, bend, after, m);
}
void bend_piece_turn(integration_node& c, probe& p, const internal_state& k, int pos,
                     const s_def_kind::vec6<double>& x0, const s_def_kind::vec6<double>& x1, const double& len,
                     bool kick, kick_memo<double>& m) {
  piece_turn<double>(c, p, k, pos, x0, x1, len, kick, m);
}
void bend_piece_turn(integration_node& c, probe_8& p, const internal_state& k, int pos,
                     const s_def_kind::vec6<real_8>& x0, const s_def_kind::vec6<real_8>& x1, const real_8& len,
                     bool kick, kick_memo<real_8>& m) {
  piece_turn<real_8>(c, p, k, pos, x0, x1, len, kick, m);
}

bool split_by_kicks(const element& el) {
  const int m = el.p->method;
  return m == 4 || m == 6;
}

bool exact_bend_spin(integration_node& c, const internal_state& k) {
  if (!k.spin || k.radiation || k.envelope || k.modulation || k.para_in) return false;
  const fibre& f = *c.parent_fibre;
  const element& el = *f.mag;
  if (el.b_sol) return false;
  if (el.kind == 46 || el.kind == 50) return static_cast<bool>(el.k16);
  if (el.kind != 40 || !el.mr10) return false;
  return !(el.mr10->electric && *el.mr10->electric);
}

namespace {

template <class T, class DS>
void turn_bend(integration_node& c, const std::array<T, 6>& x0, const DS& ds, probe_of<T>& p,
               const internal_state& k, int pos) {
  using N = num<T>;
  if (!spin_step_runs<T>(c, k)) return;
  spin_work<T, 3> A, Y, R0, RM, R1, L;
  spin_work<T, 6> XM;
  typename N::local dth, half, sixth, two_thirds, lean;
  N::set_value(half.v, 0.5);
  // The rest's lean of the velocity by Simpson's rule, as its turn.
  if constexpr (std::is_same_v<T, double>) {
    N::set(sixth.v, ds / 6);
    N::set(two_thirds.v, 2 * ds / 3);
    bend_midr(c, x0, p.orbit, ds, XM.v, k);
    bend_restr(c, x0, R0.v, L.v[0], pos, k);
    bend_restr(c, XM.v, RM.v, L.v[1], pos, k);
    bend_restr(c, p.orbit, R1.v, L.v[2], pos, k);
    N::set(lean.v, sixth.v * (L.v[0] + 4 * L.v[1] + L.v[2]));
    bend_turnr(c, x0, p.orbit, ds, lean.v, A.v, dth.v, k);
  } else {
    N::set(sixth.v, ds / 6.0);
    N::set(two_thirds.v, 2.0 * ds / 3.0);
    bend_midp(c, x0, p.orbit, ds, XM.v, k);
    bend_restp(c, x0, R0.v, L.v[0], pos, k);
    bend_restp(c, XM.v, RM.v, L.v[1], pos, k);
    bend_restp(c, p.orbit, R1.v, L.v[2], pos, k);
    N::set(lean.v, sixth.v * (L.v[0] + 4.0 * L.v[1] + L.v[2]));
    bend_turnp(c, x0, p.orbit, ds, lean.v, A.v, dth.v, k);
  }
  for (int i = 0; i < 3; ++i) N::set_value(Y.v[i], 0.0);
  N::set(Y.v[1], dth.v);
  // The vertical field alone turns the spin by A, then by the velocity's
  // turn Y: halfway, by half of each. The rest of the field turns it by
  // Simpson's rule, at the step's middle in between: to first order in the
  // rest that is Simpson's rule on the rest seen from the axes the vertical
  // field turns, fourth order in the step; without the rest the step still
  // turns by A, then Y. By the ends alone (the trapezoid) the spin
  // missed h^2 / 12 of the rest's second derivative along the step, linearly
  // in the offset: 4.8e-7 at 3 mm through 1.46 m of angle 0.205 with k1 0.1,
  // b1 0.8, a1 0.6, whatever the orbit's order.
  typename N::local minus_half, one;
  N::set_value(minus_half.v, -0.5);
  N::set_value(one.v, 1.0);
  rotate_by(p, R0.v, sixth.v);
  rotate_by(p, A.v, half.v);
  rotate_by(p, Y.v, half.v);
  rotate_by(p, RM.v, two_thirds.v);
  rotate_by(p, Y.v, minus_half.v);
  rotate_by(p, A.v, half.v);
  rotate_by(p, Y.v, one.v);
  rotate_by(p, R1.v, sixth.v);
}

}  // namespace

void turn_spin_bendr(integration_node& c, const std::array<double, 6>& x0, double ds, probe& p,
                     const internal_state& k, int pos) {
  turn_bend<double>(c, x0, ds, p, k, pos);
}
void turn_spin_bendp(integration_node& c, const std::array<real_8, 6>& x0, const real_8& ds, probe_8& p,
                     const internal_state& k, int pos) {
  turn_bend<real_8>(c, x0, ds, p, k, pos);
}

bool slice_spin(integration_node& c, const internal_state& k) {
  return k.spin && !k.radiation && !k.envelope && c.parent_fibre->mag->kind == 56;
}

int body_field_pos(const element& el, int b) {
  if (el.kind != 56) return b;
  return *el.p->dir == 1 ? 2 * b - 1 : 2 * el.p->nst + 3 - 2 * b;
}

namespace {

void slope_of(int pos, const std::array<double, 6>& x, const internal_state& k, std::array<double, 6>& f,
              const element& el) {
  s_def_kind::feval_pancaker(pos, x, k, f, *el.pa);
}
void slope_of(int pos, const std::array<real_8, 6>& x, const internal_state& k, std::array<real_8, 6>& f,
              const elementp& el) {
  s_def_kind::feval_pancakep(pos, x, k, f, *el.pa);
}

// The field is known on the step's three slices only, the middle one read by
// the orbit's step: the spin turns by Simpson's rule over them, the middle
// state the cubic through the ends' states and rates. By the ends alone (the
// trapezoid) a uniform field turned it by (1 + a gamma) g L too much by
// (g h)^2 / 12, whatever the steps, as the planes fix them.
template <class T, class DS>
void turn_slices(integration_node& c, const std::array<T, 6>& x0, const DS& ds, probe_of<T>& p,
                 const internal_state& k, int i) {
  using N = num<T>;
  if (!spin_step_runs<T>(c, k)) return;
  const auto& el = spin_traits<T>::mag(*c.parent_fibre);
  const int dir = *c.parent_fibre->dir;
  const int s0 = body_field_pos(*c.parent_fibre->mag, i);
  spin_work<T, 6> f0, f1, xa, xm, xb;
  for (int n = 0; n < 6; ++n) {
    N::set(xa.v[n], x0[n]);
    N::set(xb.v[n], p.orbit[n]);
  }
  slope_of(s0, xa.v, k, f0.v, el);
  slope_of(s0 + 2 * dir, xb.v, k, f1.v, el);
  for (int n = 0; n < 6; ++n) N::set(xm.v[n], (xa.v[n] + xb.v[n]) / 2.0 + ds * (f0.v[n] - f1.v[n]) / 8.0);
  spin_work<T, 3> om;
  spin_work<T, 2> xp;
  typename N::local b2, dlds, w;
  const std::array<std::pair<std::array<T, 6>*, double>, 3> nodes = {
      {{&xa.v, 1.0 / 6.0}, {&xm.v, 2.0 / 3.0}, {&xb.v, 1.0 / 6.0}}};
  for (int n = 0; n < 3; ++n) {
    if constexpr (std::is_same_v<T, double>) {
      get_omega_spinr(c, om.v, b2.v, dlds.v, xp.v, *nodes[n].first, s0 + n * dir, k);
    } else {
      get_omega_spinp(c, om.v, b2.v, dlds.v, xp.v, *nodes[n].first, s0 + n * dir, k);
    }
    N::set(w.v, nodes[n].second * ds);
    rotate_by(p, om.v, w.v);
  }
}

}  // namespace

bool map_spin(integration_node& c, const internal_state& k) {
  const int kind = c.parent_fibre->mag->kind;
  return k.spin && !k.radiation && !k.envelope && (kind == 55 || kind == 58);
}

namespace {

void map_omega_at(integration_node& c, const std::array<double, 6>& x0, const std::array<double, 6>& x1, double ds,
                  double tau, int pos, std::array<double, 3>& om, const internal_state& k) {
  map_omega_atr(c, x0, x1, ds, tau, pos, om, k);
}
void map_omega_at(integration_node& c, const std::array<real_8, 6>& x0, const std::array<real_8, 6>& x1,
                  const real_8& ds, double tau, int pos, std::array<real_8, 3>& om, const internal_state& k) {
  map_omega_atp(c, x0, x1, ds, tau, pos, om, k);
}

// A map's field changes along each step: the trapezoid of the ends' turns
// missed h^2 / 12 of the precession's change over the body, at any orbit
// order. The fourth-order Magnus step at the two Gauss points, their states
// on the cubic through the ends, takes the turns' commutator too.
template <class T, class DS>
void turn_map(integration_node& c, const std::array<T, 6>& x0, const DS& ds, probe_of<T>& p, const internal_state& k,
              int pos) {
  using N = num<T>;
  if (!spin_step_runs<T>(c, k)) return;
  constexpr double r = 0.28867513459481288225;  // sqrt(3) / 6
  spin_work<T, 6> xb;
  spin_work<T, 3> oa, ob, w;
  typename N::local h, one;
  N::set(h.v, ds);
  N::set_value(one.v, 1.0);
  for (int n = 0; n < 6; ++n) N::set(xb.v[n], p.orbit[n]);
  map_omega_at(c, x0, xb.v, h.v, 0.5 - r, pos, oa.v, k);
  map_omega_at(c, x0, xb.v, h.v, 0.5 + r, pos, ob.v, k);
  if (!precision_constants::check_stable) return;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3, l = (i + 2) % 3;
    N::set(w.v[i], h.v / 2.0 * (oa.v[i] + ob.v[i]) +
                       (r / 2.0) * h.v * h.v * (ob.v[j] * oa.v[l] - ob.v[l] * oa.v[j]));
  }
  rotate_by(p, w.v, one.v);
}

}  // namespace

void turn_spin_mapr(integration_node& c, const std::array<double, 6>& x0, double ds, probe& p, const internal_state& k,
                    int pos) {
  turn_map<double>(c, x0, ds, p, k, pos);
}
void turn_spin_mapp(integration_node& c, const std::array<real_8, 6>& x0, const real_8& ds, probe_8& p,
                    const internal_state& k, int pos) {
  turn_map<real_8>(c, x0, ds, p, k, pos);
}

void turn_spin_slicesr(integration_node& c, const std::array<double, 6>& x0, double ds, probe& p,
                       const internal_state& k, int i) {
  turn_slices<double>(c, x0, ds, p, k, i);
}
void turn_spin_slicesp(integration_node& c, const std::array<real_8, 6>& x0, const real_8& ds, probe_8& p,
                       const internal_state& k, int i) {
  turn_slices<real_8>(c, x0, ds, p, k, i);
}

namespace {

constexpr double pi = 3.14159265358979323846;

// An axis flip n as an angle: 0 for 1, -pi for -1.
double flip(int n) { return pi * static_cast<double>((n - 1) / 2); }

template <class T>
void rx(probe_of<T>& p, double a) {
  rot_x<T>(p, a);
}
template <class T>
void ry(probe_of<T>& p, double a) {
  rot_y<T>(p, a);
}
template <class T>
void rz(probe_of<T>& p, double a) {
  rot_z<T>(p, a);
}

bool fringe_kind(int kind) {
  switch (kind) {
    case 32:
    case 34:
    case 35:
    case 36:
    case 37:
    case 40:
    case 46:
    case 47:
    case 50:
    case 51:
    case 58:
      return true;
    default:
      break;
  }
  if ((kind >= 30 && kind <= 52 && kind != 53) || kind == 55 || kind == 56 || kind == 57) return false;
  vok_stop("NOT IMPLEMENTED " + std::to_string(kind), 666);
}

// The magnet's own face met at fringe node c: backwards the particle enters
// through the exit face. A reversed fibre's spin frame is its orbit's turned
// by pi about s, so the orbit's turn by a about y is the spin's by dir a.
int face_met(const integration_node& c) { return (c.node_case == 1) == (*c.parent_fibre->dir == 1) ? 1 : 2; }

template <class T>
void fake_fringe(integration_node& c, probe_of<T>& p, const internal_state& k, int pos,
                 face_part part = face_part::whole) {
  push<T>(c, 1.0, 1.0, p, true, k, pos, false, part);
}

template <class T>
void rotate_face(integration_node& c, probe_of<T>& p) {
  const fibre& f = *c.parent_fibre;
  const auto& el = spin_traits<T>::mag(*c.parent_fibre);
  const magnet_chart& mc = *f.mag->p;
  // the chart's direction is the fibre's once aimed; the fibre's is always there
  const double d = *f.dir;
  double a = 0;
  switch (el.kind) {
    case 40:
    case 46:
      a = d * mc.edge(face_met(c));
      break;
    case 32:
    case 36:
    case 37:
      // an exact straight magnet's body runs in its faces' frame, as its
      // orbit turns into it
      if (!mc.exact || mc.edge.size() < face_met(c)) return;
      a = d * mc.edge(face_met(c));
      break;
    case 50:
      a = d * mc.b0 * mc.ld / 2;
      break;
    case 56:
      a = el.pa->hc.value_or(0.0) == 0 ? d * el.pa->angc.value_or(0.0) : -d * el.pa->angc.value_or(0.0);
      break;
    case 58:
      a = el.tov->hc.value_or(0.0) == 0 ? d * el.tov->angc.value_or(0.0) : -d * el.tov->angc.value_or(0.0);
      break;
    default:
      return;
  }
  ry<T>(p, a);
}

template <class T>
void superdrift(integration_node& c, probe_of<T>& p) {
  const fibre& f = *c.parent_fibre;
  const auto& sd = *f.mag->sdr;
  const int d = *f.dir;
  const std::array<double, 3> a = sd.ang.value_or(std::array<double, 3>{});
  const int j1 = sd.a_x1.value_or(1), j2 = sd.a_x2.value_or(1);
  if (d == 1 && c.node_case == 1) {
    rx<T>(p, flip(j1) + a[0]);
    ry<T>(p, d * a[1]);
    rz<T>(p, a[2]);
    rx<T>(p, flip(j2));
  } else if (d == -1 && c.node_case == 2) {
    rx<T>(p, flip(j2));
    rz<T>(p, a[2]);
    ry<T>(p, d * a[1]);
    rx<T>(p, flip(j1) + a[0]);
  }
}

template <class T>
void fringe_multipole(integration_node& c, probe_of<T>& p, const internal_state& k) {
  const auto& el = spin_traits<T>::mag(*c.parent_fibre);
  if (!fringe_kind(el.kind)) return;
  if (c.node_case == 1 && !el.p->kill_ent_spin) fake_fringe<T>(c, p, k, -2);
  if (c.node_case == 2 && !el.p->kill_exi_spin) fake_fringe<T>(c, p, k, -1);
}

template <class T>
void wedge(integration_node& c, probe_of<T>& p) {
  const auto& el = spin_traits<T>::mag(*c.parent_fibre);
  if (el.kind != 40) return;
  ry<T>(p, -*c.parent_fibre->dir * el.p->edge(face_met(c)));
}

// The spin's turn with the exact face's fint focusing, as the standard's face
// turns it (kesp's bend_face_maps fint_turn_at, where it is derived): the
// face's linear fint kick py += b^2 2 fint hgap (1 + sin^2 e) / cos^3 e y / P,
// then per unit of y' it turns about x by -(2 (1 + a gamma) sin^2 e + (1 + 2
// a gamma + a^2 gamma) cos^2 e) / (1 + sin^2 e) and about s by s' (1 -
// a^2 gamma^2) sin e cos e / (1 + sin^2 e), s' = +1 where the field begins.
template <class T>
void fint_turn(integration_node& c, probe_of<T>& p, const internal_state& k) {
  using N = num<T>;
  const fibre& f = *c.parent_fibre;
  const element& el = *f.mag;
  const magnet_chart& mc = *el.p;
  const int face = face_met(c);
  if (el.fint.size() < face || el.hgap.size() < face || el.bn.size() < 1) return;
  const double fh = 2 * el.fint(face) * el.hgap(face);
  if (fh == 0 || !mc.bendfringe) return;
  const double e = mc.edge.size() < face ? 0.0 : mc.edge(face);
  const double se = std::sin(e), ce = std::cos(e), s2 = se * se, b = el.bn(1);
  const double dir = *f.dir, sd = face == 1 ? 1.0 : -1.0, n = 1 / (1 + s2);
  const double beta0 = *f.beta0, gamma0i = *f.gamma0i, ag = *f.ag;
  typename N::local du, gamma, pp;
  // y' of the kick, its py over P; gamma from the energy coordinate
  if (k.time) {
    N::set(gamma.v, (beta0 / gamma0i) * (1.0 / beta0 + p.orbit[4]));
    N::set(pp.v, N::root(1.0 + 2.0 * p.orbit[4] / beta0 + p.orbit[4] * p.orbit[4]));
  } else {
    N::set(gamma.v, N::root(1.0 + (1.0 / (gamma0i * gamma0i) - 1.0) * (1.0 + p.orbit[4]) * (1.0 + p.orbit[4])));
    N::set(pp.v, 1.0 + p.orbit[4]);
  }
  N::set(du.v, dir * b * b * fh * (1 + s2) / (ce * ce * ce) * p.orbit[2] / (pp.v * pp.v));
  spin_work<T, 3> om;
  N::set(om.v[0], -n * du.v * (2 * s2 * (1.0 + ag * gamma.v) + ce * ce * (1.0 + (2.0 + ag) * ag * gamma.v)));
  N::set_value(om.v[1], 0.0);
  N::set(om.v[2], sd * n * se * ce * du.v * (1.0 - ag * ag * gamma.v * gamma.v));
  if constexpr (std::is_same_v<T, double>) {
    rotate_by(p, om.v, 1.0);
  } else {
    typename N::local one;
    N::set_value(one.v, 1.0);
    rotate_by(p, om.v, one.v);
  }
}

// The magnet's own fringe fields off while it lives: the bend's and the
// multipoles'.
struct fringe_off {
  explicit fringe_off(magnet_chart& m, bool on = true) : mc(m), active(on), bend(m.bendfringe), perm(m.permfringe) {
    if (!active) return;
    mc.bendfringe = false;
    mc.permfringe = 0;
  }
  fringe_off(const fringe_off&) = delete;
  fringe_off& operator=(const fringe_off&) = delete;
  ~fringe_off() {
    if (!active) return;
    mc.bendfringe = bend;
    mc.permfringe = perm;
  }
  magnet_chart& mc;
  const bool active;
  const bool bend;
  const int perm;
};

internal_state without_fringe(const internal_state& k) {
  internal_state s = k;
  s.fringe = false;
  return s;
}

template <class T>
void fringe_node(integration_node& c, probe_of<T>& p, const internal_state& k) {
  if (!k.spin || !precision_constants::check_stable) return;
  const auto& el = spin_traits<T>::mag(*c.parent_fibre);
  if (el.kind == 57) {
    superdrift<T>(c, p);
    return;
  }
  if (c.node_case != 1 && c.node_case != 2) return;
  const bool kept = face_met(c) == 1 ? !el.p->kill_ent_spin : !el.p->kill_exi_spin;
  // A face whose spin turns where its orbit's fringe is off (a solenoid's
  // end, whose radial field the body's canonical momenta always hold, and
  // an electric potential's step) turns in that field alone: the
  // multipoles' and the bend's fringe fields go with the orbit's fringe.
  const bool fringe_killed = face_met(c) == 1 ? el.p->kin : el.p->kex;
  const fringe_off off(*el.p, kept && fringe_killed);
  const internal_state kf = off.active ? without_fringe(k) : k;
  // Every bend kind's face: its fringe and its wedge in the order met, the
  // fint focusing's turn after the fringe's, as the standard's face, in the
  // frame the reference crosses it by its edge angle. As one turn their
  // product's second order (b^2 tan e x y) was lost.
  const bool bend_face = bend_face_kind(el.kind);
  auto kick = [&] {
    if (kept && bend_face) {
      const int pos = c.node_case == 1 ? -2 : -1;
      if (pos == -2) {
        fake_fringe<T>(c, p, kf, pos, face_part::fringe);
        fint_turn<T>(c, p, kf);
        fake_fringe<T>(c, p, kf, pos, face_part::wedge);
      } else {
        fake_fringe<T>(c, p, kf, pos, face_part::wedge);
        fake_fringe<T>(c, p, kf, pos, face_part::fringe);
        fint_turn<T>(c, p, kf);
      }
    } else if (kept && fringe_kind(el.kind)) {
      fake_fringe<T>(c, p, kf, c.node_case == 1 ? -2 : -1);
    }
    // --- straight body's wedge, kept with the spin fringe off ---
    // Between the chord's planes and the sector faces lies field, which the
    // face's wedge to the chord carries: geometry, not fringe, so the spin
    // turns in it whatever the fringe switch; the fringe's own fields
    // (multipoles' and the bend's longitudinal) stay off.
    if (!kept && el.kind == 50) {
      const fringe_off off(*el.p);
      fake_fringe<T>(c, p, without_fringe(k), c.node_case == 1 ? -2 : -1, face_part::wedge);
    }
    // --- end straight body's wedge ---
  };
  // The face's kick is taken in the frame the bend is entered and left by,
  // the orbit's there, where the face's field splits along and across the
  // orbit's own velocity; then the spin turns into the body's frame (the
  // exact sector face's by the edge and back, with no field between). In the
  // chord's or the face's frame it split along the other frame's velocity,
  // a (gamma - 1) g y tan e off.
  const bool body_frame = bend_face_kind(el.kind);
  if (c.node_case == 1) {
    if (body_frame) kick();
    rotate_face<T>(c, p);
    if (!body_frame) kick();
    wedge<T>(c, p);
  } else {
    wedge<T>(c, p);
    if (!body_frame) kick();
    rotate_face<T>(c, p);
    if (body_frame) kick();
  }
}

template <class T>
void patch_turn(fibre& f, probe_of<T>& p, bool entering) {
  if (!f.patch) return;
  const vok::patch& pa = *f.patch;
  const double d = *f.dir;
  const std::array<double, 3> a = (entering ? pa.a_ang : pa.b_ang).value_or(std::array<double, 3>{});
  const int j1 = (entering ? pa.a_x1 : pa.b_x1).value_or(1);
  const int j2 = (entering ? pa.a_x2 : pa.b_x2).value_or(1);
  rx<T>(p, flip(j1) + a[0]);
  ry<T>(p, d * a[1]);
  rz<T>(p, a[2]);
  rx<T>(p, flip(j2));
}

template <class T>
void mis_turn(fibre& f, probe_of<T>& p, bool entering) {
  if (!f.chart) return;
  const bool forward = *f.dir == 1;
  const bool in = forward == entering;
  const std::array<double, 3> a = (in ? f.chart->ang_in : f.chart->ang_out).value_or(std::array<double, 3>{});
  if (forward) {
    rx<T>(p, a[0]);
    ry<T>(p, a[1]);
    rz<T>(p, a[2]);
  } else {
    rz<T>(p, -a[2]);
    ry<T>(p, -a[1]);
    rx<T>(p, -a[0]);
  }
}

template <class T>
void dtilt(double tilt, int i, probe_of<T>& p) {
  if (tilt == 0) return;
  rz<T>(p, i == 1 ? tilt : -tilt);
}

// A tilt that is not a number still turns, as the orbit's does.
bool tilted(double t) { return !(t == 0); }

template <class T>
void spin_front(fibre& f, probe_of<T>& p) {
  const int code = f.patch ? f.patch->patch.value_or(0) : 0;
  if (code == 1 || code == 3) patch_turn<T>(f, p, true);
  const double t = f.mag->p->tiltd;
  if (tilted(t)) rz<T>(p, t);
  if (f.mag->mis) mis_turn<T>(f, p, true);
}

template <class T>
void spin_back(fibre& f, probe_of<T>& p) {
  const int code = f.patch ? f.patch->patch.value_or(0) : 0;
  if (f.mag->mis) mis_turn<T>(f, p, false);
  const double t = f.mag->p->tiltd;
  if (tilted(t)) rz<T>(p, -t);
  if (code == 2 || code == 3) patch_turn<T>(f, p, false);
}

}  // namespace

void track_fringe_spin_r(integration_node& c, probe& p, const internal_state& k) { fringe_node<double>(c, p, k); }
void track_fringe_multipole_r(integration_node& c, probe& p, const internal_state& k) {
  fringe_multipole<double>(c, p, k);
}
void track_fringe_multipole_p(integration_node& c, probe_8& p, const internal_state& k) {
  fringe_multipole<real_8>(c, p, k);
}
void track_wedge_spin_r(integration_node& c, probe& p) { wedge<double>(c, p); }
void track_wedge_spin_p(integration_node& c, probe_8& p) { wedge<real_8>(c, p); }
void track_spin_frontr(fibre& f, probe& p) { spin_front<double>(f, p); }
void track_spin_frontp(fibre& f, probe_8& p) { spin_front<real_8>(f, p); }
void track_spin_backr(fibre& f, probe& p) { spin_back<double>(f, p); }
void track_spin_backp(fibre& f, probe_8& p) { spin_back<real_8>(f, p); }
void track_fringe_spin_p(integration_node& c, probe_8& p, const internal_state& k) { fringe_node<real_8>(c, p, k); }
void push_spin_fake_fringer(integration_node& c, probe& p, const internal_state& k, int pos) {
  fake_fringe<double>(c, p, k, pos);
}
void push_spin_fake_fringep(integration_node& c, probe_8& p, const internal_state& k, int pos) {
  fake_fringe<real_8>(c, p, k, pos);
}
void track_rotate_spin_r(integration_node& c, probe& p, const internal_state&) { rotate_face<double>(c, p); }
void track_rotate_spin_p(integration_node& c, probe_8& p, const internal_state&) { rotate_face<real_8>(c, p); }
void superdrift_spinr(integration_node& c, probe& p, const internal_state&) { superdrift<double>(c, p); }
void superdrift_spinp(integration_node& c, probe_8& p, const internal_state&) { superdrift<real_8>(c, p); }
void patch_spinr(fibre& f, probe& p, bool entering) { patch_turn<double>(f, p, entering); }
void patch_spinp(fibre& f, probe_8& p, bool entering) { patch_turn<real_8>(f, p, entering); }
void mis_spinr(fibre& f, probe& p, bool entering) { mis_turn<double>(f, p, entering); }
void mis_spinp(fibre& f, probe_8& p, bool entering) { mis_turn<real_8>(f, p, entering); }
void dtilt_spinr(double tilt, int i, probe& p) { dtilt<double>(tilt, i, p); }
void dtilt_spinp(double tilt, int i, probe_8& p) { dtilt<real_8>(tilt, i, p); }

namespace {

// Momenta kept parallel to themselves when the energy changes by f = P1/P0.
template <class T>
void rescale(const typename spin_traits<T>::el_t& el, v6<T>& x, const T& f, int pos) {
  using N = num<T>;
  if (!el.b_sol && el.kind == 52) {
    const magnet_chart& p = *el.p;
    typename N::local z;
    spin_work<T, 3> av;
    N::set(z.v, static_cast<double>(pos) * el.l / static_cast<double>(p.nst));
    if (*p.dir != 1) N::set(z.v, el.l - z.v);
    spin_traits<T>::helical(*el.he22, x, z.v, nullptr, &av.v);
    const double q = *p.charge;
    N::set(x[1], (x[1] - q * av.v[0]) * f + q * av.v[0]);
    N::set(x[3], (x[3] - q * av.v[1]) * f + q * av.v[1]);
    return;
  }
  if (el.b_sol) {
    typename N::local g;
    N::set(g.v, *el.b_sol * *el.p->charge);
    N::set(x[1], (x[1] + g.v * x[2] / 2.0) * f - g.v * x[2] / 2.0);
    N::set(x[3], (x[3] - g.v * x[0] / 2.0) * f + g.v * x[0] / 2.0);
  } else {
    N::set(x[1], f * x[1]);
    N::set(x[3], f * x[3]);
  }
}

template <class T>
void momentum(const v6<T>& x, const internal_state& k, double beta0, T& P) {
  using N = num<T>;
  if (k.time) {
    N::set(P, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]));
  } else {
    N::set(P, 1.0 + x[4]);
  }
}

// The energy kicks' diffusion over fac ds, D a a^T into the probe's
// stochastic-kick matrix, a the response of (x, x', y, y', delta, z) to delta
// read from the inverse of the map of those six.
void diffusion(integration_node& c, const real_8& ds, double fac, probe_8& p, const real_8& b2,
               const std::array<real_8, 2>& xp, bool before) {
  using N = num<real_8>;
  const magnet_chart& mc = *c.parent_fibre->magp->p;
  const auto& x = p.orbit;
  N::local q, e;
  N::set(q.v, 1.0 + x[4]);
  N::set(e.v, q.v * q.v * q.v * q.v * q.v / N::root(q.v * q.v - xp[0] * xp[0] - xp[1] * xp[1]));
  const double d = N::constant(e.v);
  const double b = N::constant(b2);
  const double D = s_status::cflucf(mc) * std::pow(b, 1.5) * d * fac * N::constant(ds);
  tpsalie::damap m, mi;
  tpsalie::allocmap(m);
  tpsalie::allocmap(mi);
  const real_8* parts[6] = {&x[0], &xp[0], &x[2], &xp[1], &x[4], &x[5]};
  for (int j = 0; j < 6; ++j) pt::taylorequal(m.component[static_cast<std::size_t>(j + 1)], *parts[j]);
  tpsalie::equalmap(mi, tpsalie::powmap(m, -1));
  std::array<double, 6> a{};
  for (int j = 0; j < 6; ++j) a[static_cast<std::size_t>(j)] = tpsa::getchar(mi.component[static_cast<std::size_t>(j + 1)], "000010");
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) p.envelope[i][j] += D * a[i] * a[j];
  if (compute_stoch_kick) (before ? c.radiation_in : c.radiation_out) = std::sqrt(D);
  tpsalie::killmap(m);
  tpsalie::killmap(mi);
}

}  // namespace

void radiate_2r(integration_node& c, double ds, double fac, probe& p, double b2, double dlds, bool before,
                const internal_state& k, int pos) {
  if (!precision_constants::check_stable) return;
  const element& el = *c.parent_fibre->mag;
  const magnet_chart& mc = *el.p;
  auto& x = p.orbit;
  double p0 = 0, p1 = 0;
  momentum<double>(x, k, *mc.beta0, p0);
  if (k.radiation) {
    const double d = 1.0 + x[4];
    x[4] = x[4] - s_status::cradf(mc) * d * d * d * b2 * fac * ds * dlds;
  }
  if (k.stochastic) {
    const double r = gauss_dis::ranf();
    const double sigma = r > 0.5 ? 1.0 : -1.0;
    x[4] = x[4] + sigma * (before ? c.radiation_in : c.radiation_out);
  }
  if (el.kind == 56) return;
  momentum<double>(x, k, *mc.beta0, p1);
  rescale<double>(el, x, p1 / p0, pos);
}

void radiate_2p(integration_node& c, const real_8& ds, double fac, probe_8& p, const real_8& b2, const real_8& dlds,
                const std::array<real_8, 2>& xp, bool before, const internal_state& k, int pos) {
  using N = num<real_8>;
  if (!precision_constants::check_stable) return;
  const elementp& el = *c.parent_fibre->magp;
  const magnet_chart& mc = *el.p;
  auto& x = p.orbit;
  if (!before && k.envelope) diffusion(c, ds, fac, p, b2, xp, before);
  N::local p0, p1, f, d;
  momentum<real_8>(x, k, *mc.beta0, p0.v);
  if (k.radiation) {
    N::set(d.v, 1.0 + x[4]);
    N::set(x[4], x[4] - s_status::cradf(mc) * d.v * d.v * d.v * b2 * fac * ds * dlds);
  }
  if (el.kind != 56) {
    momentum<real_8>(x, k, *mc.beta0, p1.v);
    N::set(f.v, p1.v / p0.v);
    rescale<real_8>(el, x, f.v, pos);
  }
  if (before && k.envelope) diffusion(c, ds, fac, p, b2, xp, before);
}

}  // namespace vok::vok_spin
