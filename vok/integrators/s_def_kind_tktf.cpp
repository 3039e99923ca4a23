// Kind 37: matrices of one matrix step made once per magnet (closed forms or
// the exponential series), matrix steps, drift corrections, kicks and the
// steps of methods 1-6.

#include "vok/integrators/s_def_kind_fringe_impl.hpp"
#include "vok/integrators/s_def_kind_ktk_impl.hpp"
#include "vok/integrators/s_def_kind_split.hpp"

namespace vok::s_def_kind {

namespace {

using num_forms::num;
template <class T>
using mat4 = std::array<std::array<T, 4>, 4>;

// m = rows 1..2, columns 1..3 of exp(H), v = row 4, columns 1..3.
template <class T>
void exp7(const mat4<T>& h, mat23<T>& m, vec1<T, 3>& v) {
  using N = num<T>;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) N::set_value(m.v[r][c], r == c ? 1.0 : 0.0);
  for (auto& e : v.v) N::set_value(e, 0.0);
  mk::exp_series(h, [&](const mat4<T>& term) {
    double s = 0;
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 3; ++c) {
        N::set(m.v[r][c], m.v[r][c] + term[r][c]);
        s += mk::magnitude(m.v[r][c]);
      }
    }
    for (int c = 0; c < 3; ++c) {
      N::set(v.v[c], v.v[c] + term[3][c]);
      s += mk::magnitude(v.v[c]);
    }
    return s;
  });
}

// Closed form of one plane with focusing k over the step c (cr its value);
// the dispersion column and path terms for the horizontal plane (path given).
template <class T>
void plane(double k, const T& c, double cr, double h, mat23<T>& m, vec1<T, 3>* path) {
  using N = num<T>;
  const double ak = std::abs(k);
  const double w = k == 0 ? 0.0 : std::sqrt(ak);
  if (w > 0) {
    const double phi = cr * w;
    double cc, ss, sg;
    if (k < 0) {
      cc = std::cosh(phi);
      ss = std::sinh(phi);
      sg = 1;
    } else {
      cc = std::cos(phi);
      ss = std::sin(phi);
      sg = -1;
    }
    N::set_value(m(1, 1), cc);
    N::set_value(m(1, 2), ss / w);
    N::set_value(m(2, 1), sg * w * ss);
    N::set_value(m(2, 2), cc);
    if (path) {
      N::set_value(m(1, 3), sg * (cc - 1) * h / ak);
      N::set_value(m(2, 3), h * ss / w);
      auto& lx = *path;
      N::set_value(lx(1), h * ss / w);
      N::set(lx(2), m(1, 3));
      N::set(lx(3), sg * (h * h) * (c - ss / w) / (-ak));
    } else {
      N::set_value(m(1, 3), 0.0);
      N::set_value(m(2, 3), 0.0);
    }
    return;
  }
  N::set_value(m(1, 1), 1.0);
  N::set(m(1, 2), c);
  N::set_value(m(2, 1), 0.0);
  N::set_value(m(2, 2), 1.0);
  if (path) {
    N::set(m(2, 3), h * c);
    N::set(m(1, 3), 0.5 * c * (h * c));
    auto& lx = *path;
    N::set(lx(1), m(2, 3));
    N::set(lx(2), m(1, 3));
    N::set(lx(3), h * c * m(1, 3) / 3.0);
  } else {
    N::set_value(m(1, 3), 0.0);
    N::set_value(m(2, 3), 0.0);
  }
}

template <class T>
void getmat7(tktf_g<T>& t) {
  using N = num<T>;
  const magnet_chart& p = *t.p;
  if constexpr (std::is_same_v<T, double>) {
    for (auto* a : {&t.matx, &t.maty, &t.rmatx, &t.rmaty})
      if (!*a) a->emplace();
    for (auto* a : {&t.lx, &t.rlx})
      if (!*a) a->emplace();
  } else {
    if (!t.matx || !t.maty || !t.lx || !t.rmatx || !t.rmaty || !t.rlx) alloctkt7(t);
  }
  typename N::local dl, c, b1, b2;
  N::set(dl.v, *t.l / static_cast<double>(p.nst));
  const int method = p.method;
  if (method % 2 != 0) {
    N::set(c.v, dl.v);
  } else if (method == 2) {
    N::set(c.v, dl.v / 2.0);
  } else if (method == 4) {
    N::set(c.v, 2.0 * dl.v / 4.0);
  } else if (method == 6) {
    N::set(c.v, dl.v / 4.0);
  } else {
    N::set(c.v, dl.v / static_cast<double>(method));
  }
  const double h = p.b0;
  mk::entry(b1.v, *t.bn, 1);
  mk::entry(b2.v, *t.bn, 2);
  bool closed = speed;
  if constexpr (!std::is_same_v<T, double>) closed = speed && !definition::knob;
  for (int set = 0; set < 2; ++set) {
    const double s = set == 0 ? 1.0 : -1.0;
    mat23<T>& mx = set == 0 ? *t.matx : *t.rmatx;
    mat23<T>& my = set == 0 ? *t.maty : *t.rmaty;
    vec1<T, 3>& lx = set == 0 ? *t.lx : *t.rlx;
    if (closed) {
      const double b1r = N::constant(b1.v), b2r = N::constant(b2.v), cr = N::constant(c.v);
      plane(s * (h * b1r + b2r), c.v, cr, h, mx, &lx);
      plane(-s * b2r, c.v, cr, h, my, static_cast<vec1<T, 3>*>(nullptr));
    } else {
      mk::work_mat<T, 4, 4> hx, hy;
      N::set(hx.v[0][1], c.v);
      N::set(hx.v[1][0], -(s * c.v) * (h * b1.v + b2.v));
      N::set(hx.v[1][2], c.v * h);
      N::set(hx.v[3][0], c.v * h);
      N::set(hy.v[0][1], c.v);
      N::set(hy.v[1][0], s * c.v * b2.v);
      exp7(hy.v, my, lx);
      exp7(hx.v, mx, lx);
    }
  }
}

template <class T>
void push7(const tktf_g<T>& t, vec6<T>& x, const internal_state& k) {
  using N = num<T>;
  const magnet_chart& p = *t.p;
  const bool plus = *p.dir * *p.charge > 0;
  const auto& a = plus ? *t.matx : *t.rmatx;
  const auto& b = plus ? *t.maty : *t.rmaty;
  const auto& l = plus ? *t.lx : *t.rlx;
  mk::work_vec<T, 4> n;
  if (k.time) {
    const double beta0 = *p.beta0;
    N::set(n.v[0], a(1, 1) * x[0] + a(1, 2) * x[1] + a(1, 3) * x[4] / beta0);
    N::set(n.v[1], a(2, 1) * x[0] + a(2, 2) * x[1] + a(2, 3) * x[4] / beta0);
    N::set(x[5], x[5] + l(1) * x[0] / beta0 + l(2) * x[1] / beta0 + l(3) * x[4]);
  } else {
    N::set(n.v[0], a(1, 1) * x[0] + a(1, 2) * x[1] + a(1, 3) * x[4]);
    N::set(n.v[1], a(2, 1) * x[0] + a(2, 2) * x[1] + a(2, 3) * x[4]);
    N::set(x[5], x[5] + l(1) * x[0] + l(2) * x[1] + l(3) * x[4]);
  }
  N::set(n.v[2], b(1, 1) * x[2] + b(1, 2) * x[3]);
  N::set(n.v[3], b(2, 1) * x[2] + b(2, 2) * x[3]);
  for (int i = 0; i < 4; ++i) N::set(x[i], n.v[i]);
}

template <class T>
void kickpath7(const tktf_g<T>& t, const T& w, vec6<T>& x, const internal_state& k) {
  using N = num<T>;
  const magnet_chart& p = *t.p;
  const double beta0 = *p.beta0;
  const int tp = k.totalpath;
  typename N::local pz, d;
  if (k.time) {
    if (p.exact) {
      N::set(pz.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4] - x[1] * x[1] - x[3] * x[3]));
      N::set(x[0], x[0] + x[1] * w * (1.0 / pz.v - 1.0));
      N::set(x[2], x[2] + x[3] * w * (1.0 / pz.v - 1.0));
      N::set(x[5], x[5] - (1 - tp) * w / beta0 + w * (1.0 / beta0 + x[4]) / pz.v);
    } else {
      N::set(d.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]) - 1.0);
      N::set(x[0], x[0] - x[1] * d.v * w / (1.0 + d.v));
      N::set(x[2], x[2] - x[3] * d.v * w / (1.0 + d.v));
      N::set(x[5], x[5] - (1 - tp) * w / beta0 +
                       w * (1.0 / beta0 + x[4]) / (1.0 + d.v) *
                           (1.0 + (x[1] * x[1] + x[3] * x[3]) / (2.0 * ((1.0 + d.v) * (1.0 + d.v)))));
    }
  } else if (p.exact) {
    N::set(pz.v, N::root((1.0 + x[4]) * (1.0 + x[4]) - x[1] * x[1] - x[3] * x[3]));
    N::set(x[0], x[0] + x[1] * w * (1.0 / pz.v - 1.0));
    N::set(x[2], x[2] + x[3] * w * (1.0 / pz.v - 1.0));
    N::set(x[5], x[5] - (1 - tp) * w + w * (1.0 + x[4]) / pz.v);
  } else {
    N::set(x[0], x[0] - x[1] * w * x[4] / (1.0 + x[4]));
    N::set(x[2], x[2] - x[3] * w * x[4] / (1.0 + x[4]));
    N::set(x[5], x[5] + w * (tp + (x[1] * x[1] + x[3] * x[3]) / (2.0 * ((1.0 + x[4]) * (1.0 + x[4])))));
  }
}

template <class T>
void kick7(const tktf_g<T>& t, const T& w, vec6<T>& x, const internal_state& k) {
  using N = num<T>;
  const magnet_chart& p = *t.p;
  const double dc = *p.dir * *p.charge;
  const double h = p.b0;
  typename N::local x1, x3, d, by, bx, b2;
  N::set(x1.v, x[0]);
  N::set(x3.v, x[2]);
  if (k.time) {
    const double beta0 = *p.beta0;
    N::set(d.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]) - 1.0);
    N::set(x[1], x[1] + (d.v - x[4] / beta0) * h * w);
    N::set(x[5], x[5] + h * x1.v * ((x[4] + 1.0 / beta0) / (1.0 + d.v) - 1.0 / beta0) * w);
  }
  mk::field_sums(*t.an, *t.bn, p.nmul, x1.v, x3.v, by.v, bx.v);
  mk::entry(b2.v, *t.bn, 2);
  N::set(x[1], x[1] - w * dc * (by.v - dc * h - x1.v * b2.v));
  N::set(x[3], x[3] + w * dc * (bx.v - x3.v * b2.v));
}

template <class T>
void step_tktf(const tktf_g<T>& t, vec6<T>& x, const internal_state& k, int i) {
  using N = num<T>;
  const magnet_chart& p = *t.p;
  const T& l = *t.l;
  const int nst = p.nst;
  const int method = p.method;
  auto M = [&] { push7(t, x, k); };
  auto P = [&](const T& w) { kickpath7(t, w, x, k); };
  auto K = [&](const T& w) { spun_kick(x, w, [&](const T& v) { kick7(t, v, x, k); }); };
  if (method < 1 || method > 6) {
    method_not_supported(method);
    return;
  }
  const double dnst = static_cast<double>(nst);
  if (method % 2 == 1) {
    const int f = t.kick_spacing.value_or(0);
    if (f < 1) {
      method_not_supported(method);
      return;
    }
    const int q = method == 5 ? (nst / f) / 4 : (nst / f) / 2;
    if (q == 0) {
      // No kick group fits in the body: the step only drifts.
      typename N::local dh;
      N::set(dh.v, 0.5 * (l / dnst));
      P(dh.v);
      M();
      P(dh.v);
      return;
    }
    const double dq = static_cast<double>(q);
    const int c0 = f == 1 ? 0 : f + 1;
    // The groups' path, as the plain steps of their length take it.
    if (i == nst) staircase_path(p, *t.an, *t.bn, l, method == 1 ? 1.0 / 12 : method == 3 ? 1.0 / 72 : -18899.0 / 729000,
                                     x, k, q);
    if (method == 1) {
      if (i % (2 * f) == c0) {
        typename N::local g, g2;
        N::set(g.v, l / dq);
        N::set(g2.v, 0.5 * g.v);
        P(g2.v);
        K(g.v);
        P(g2.v);
      }
      M();
      return;
    }
    if (method == 3) {
      typename N::local a, a2, a4;
      N::set(a.v, l / dq / 6.0);
      N::set(a2.v, a.v + a.v);
      N::set(a4.v, a2.v + a2.v);
      const int r = i % (2 * f);
      if (r == c0) {
        P(a2.v);
        K(a4.v);
        P(a2.v);
        M();
        if (f == 1 && i == nst) {
          P(a.v);
          K(a.v);
        }
      } else if (r == 1 && i == 1) {
        K(a.v);
        P(a.v);
        M();
      } else if (r == 1) {
        P(a.v);
        K(a2.v);
        P(a.v);
        M();
      } else if (i == nst) {
        M();
        P(a.v);
        K(a.v);
      } else {
        M();
      }
      return;
    }
    const mk::boole<T> e(l, dq);
    const int r = i % (4 * f);
    const int c3 = f == 1 ? 0 : 3 * f + 1;
    if (r == f + 1) {
      K(e.e32.v);
      P(e.e32.v);
      M();
    } else if (r == c3) {
      P(e.e32.v);
      K(e.e32.v);
      M();
      if (f == 1 && i == nst) {
        P(e.e7.v);
        K(e.e7.v);
      }
    } else if (r == 2 * f + 1) {
      P(e.e6.v);
      K(e.e12.v);
      P(e.e6.v);
      M();
    } else if (r == 1 && i == 1) {
      K(e.e7.v);
      P(e.e7.v);
      M();
    } else if (r == 1) {
      P(e.e7.v);
      K(e.e14.v);
      P(e.e7.v);
      M();
    } else if (i == nst) {
      M();
      P(e.e7.v);
      K(e.e7.v);
    } else {
      M();
    }
    return;
  }
  if (method == 2) {
    typename N::local dl, dl2;
    N::set(dl.v, l / dnst);
    N::set(dl2.v, 0.5 * dl.v);
    M();
    P(dl2.v);
    K(dl.v);
    P(dl2.v);
    M();
    staircase_path(p, *t.an, *t.bn, l, 1.0 / 12, x, k);
    return;
  }
  if (method == 4) {
    typename N::local a, a2, ah;
    N::set(a.v, l / dnst / 3.0);
    N::set(a2.v, a.v + a.v);
    N::set(ah.v, 0.5 * a.v);
    K(ah.v);
    P(ah.v);
    M();
    P(a.v);
    K(a2.v);
    P(a.v);
    M();
    P(ah.v);
    K(ah.v);
    staircase_path(p, *t.an, *t.bn, l, 1.0 / 72, x, k);
    return;
  }
  const mk::boole<T> e(l, dnst);
  K(e.e7.v);
  P(e.e7.v);
  M();
  K(e.e32.v);
  P(e.e32.v);
  M();
  P(e.e6.v);
  K(e.e12.v);
  P(e.e6.v);
  M();
  P(e.e32.v);
  K(e.e32.v);
  M();
  P(e.e7.v);
  K(e.e7.v);
  // The path is taken at the kicks' Boole weights, each beside its kick.
  staircase_path(p, *t.an, *t.bn, l, -18899.0 / 729000, x, k);
}

}  // namespace

void zeror_tkt7(TKTF& t, int code) {
  if (code != 0 && code != -1) return;
  t.kick_spacing.reset();
  t.matx.reset();
  t.maty.reset();
  t.lx.reset();
  t.rmatx.reset();
  t.rmaty.reset();
  t.rlx.reset();
}
void zerop_tkt7(TKTFP& t, int code) {
  if (code != 0 && code != -1) return;
  if (code == -1) killtkt7(t);
  t.kick_spacing.reset();
  t.matx.reset();
  t.maty.reset();
  t.lx.reset();
  t.rmatx.reset();
  t.rmaty.reset();
  t.rlx.reset();
}

void alloctkt7(TKTFP& t) {
  for (auto* a : {&t.matx, &t.maty, &t.rmatx, &t.rmaty}) {
    if (!*a) a->emplace();
    mk::ready_all(**a);
  }
  for (auto* a : {&t.lx, &t.rlx}) {
    if (!*a) a->emplace();
    mk::ready_all(**a);
  }
}
void killtkt7(TKTFP& t) {
  for (auto* a : {&t.matx, &t.maty, &t.rmatx, &t.rmaty})
    if (*a) mk::release_all(**a);
  for (auto* a : {&t.lx, &t.rlx})
    if (*a) mk::release_all(**a);
}

void getmat7r(TKTF& t) { getmat7(t); }
void getmat7d(TKTFP& t) { getmat7(t); }
void expr7(const std::array<std::array<double, 4>, 4>& h, mat23<double>& m, vec1<double, 3>& v) { exp7(h, m, v); }
void expd7(const std::array<std::array<real_8, 4>, 4>& h, mat23<real_8>& m, vec1<real_8, 3>& v) { exp7(h, m, v); }
void pushtkt7r(const TKTF& t, vec6<double>& x, const internal_state& k) { push7(t, x, k); }
void pushtkt7d(const TKTFP& t, vec6<real_8>& x, const internal_state& k) { push7(t, x, k); }
void kickpathr(const TKTF& t, double w, vec6<double>& x, const internal_state& k) { kickpath7(t, w, x, k); }
void kickpathd(const TKTFP& t, const real_8& w, vec6<real_8>& x, const internal_state& k) { kickpath7(t, w, x, k); }
void kicktkt7r(const TKTF& t, double w, vec6<double>& x, const internal_state& k) { kick7(t, w, x, k); }
void kicktkt7p(const TKTFP& t, const real_8& w, vec6<real_8>& x, const internal_state& k) { kick7(t, w, x, k); }
void inter_tktf(const TKTF& t, vec6<double>& x, const internal_state& k, int i) { step_tktf(t, x, k, i); }
void intep_tktf(const TKTFP& t, vec6<real_8>& x, const internal_state& k, int i) { step_tktf(t, x, k, i); }

void inttkt7r(const TKTF& t, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (mid) {
    record_body(*mid, x, t.p->nst);
    return;
  }
  for (int i = 1; i <= t.p->nst; ++i) step_tktf(t, x, k, i);
}

knob_matrices::knob_matrices(TKTFP& t) : t_(t) {
  if (!definition::knob) return;
  const auto& bn = *t.bn;
  b2_knob_ = 2 >= bn.lbound() && 2 <= bn.ubound() && bn(2).kind == 3;
  l_knob_ = t.l->kind == 3;
  if (b2_knob_ || l_knob_) getmat7d(t);
}
knob_matrices::~knob_matrices() {
  if (!b2_knob_ && !l_knob_) return;
  auto& bn = *t_.bn;
  if (b2_knob_) bn(2).kind = 1;
  if (l_knob_) t_.l->kind = 1;
  killtkt7(t_);
  alloctkt7(t_);
  getmat7d(t_);
  if (b2_knob_) bn(2).kind = 3;
  if (l_knob_) t_.l->kind = 3;
}

void inttkt7d(TKTFP& t, vec6<real_8>& x, const internal_state& k) {
  knob_matrices knobs(t);
  for (int i = 1; i <= t.p->nst; ++i) step_tktf(t, x, k, i);
}


void sympinttkt7r(const TKTF& t, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (mid) {
    record_body(*mid, x, t.p->nst);
    return;
  }
  fringe_straight(t, x, k, 1);
  for (int i = 1; i <= t.p->nst; ++i) step_tktf(t, x, k, i);
  fringe_straight(t, x, k, 2);
}
void sympinttkt7d(TKTFP& t, vec6<real_8>& x, const internal_state& k) {
  fringe_straight(t, x, k, 1);
  inttkt7d(t, x, k);
  fringe_straight(t, x, k, 2);
}

void fringe_straight_of(const TKTF& el, vec6<double>& x, const internal_state& k, int side) {
  fringe_straight(el, x, k, side);
}
void fringe_straight_of(const TKTFP& el, vec6<real_8>& x, const internal_state& k, int side) {
  fringe_straight(el, x, k, side);
}

}  // namespace vok::s_def_kind
