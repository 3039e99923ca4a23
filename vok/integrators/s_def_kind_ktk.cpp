// Kind 36: step matrices made for each particle at each step, matrix pushes,
// kicks and the exact-drift correction.

#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "vok/integrators/s_def_kind_fringe_impl.hpp"
#include "vok/integrators/s_def_kind_ktk_impl.hpp"
#include "vok/integrators/s_def_kind_split.hpp"

namespace vok::s_def_kind {

namespace mk {

void expsolr_failed(bool non_finite) {
  const int w = std::max(4, static_cast<int>(std::to_string(nmaxi).size()));
  const std::string fmt = "(a,1x,i" + std::to_string(w) + ",1x,a)";
  record_io::write_record(6, record_io::format_line(fmt, {" EXPSOLR FAILED TO CONVERGE IN ", nmaxi, " ITERATIONS"}));
  if (non_finite) precision_constants::check_stable = false;
}

bool series_stop::done(double m) {
  const result r = next(m);
  if (r == failed) expsolr_failed(true);
  return r != go_on;
}

}  // namespace mk

namespace {

using num_forms::num;
template <class T>
using mat3 = std::array<std::array<T, 3>, 3>;
template <class T>
using mat6 = std::array<std::array<T, 6>, 6>;

// Rows 1..2 of exp(H).
template <class T>
void exp3(const mat3<T>& h, mat23<T>& ht) {
  using N = num<T>;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) N::set_value(ht.v[r][c], r == c ? 1.0 : 0.0);
  mk::exp_series(h, [&](const mat3<T>& term) {
    double m = 0;
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 3; ++c) {
        N::set(ht.v[r][c], ht.v[r][c] + term[r][c]);
        m += mk::magnitude(ht.v[r][c]);
      }
    }
    return m;
  });
}

// W = sum of H^i V / (i+1)!.
template <class T>
void exp6(const mat6<T>& h, const std::array<T, 6>& v, std::array<T, 6>& w) {
  using N = num<T>;
  mk::work_vec<T, 6> ad, temp;
  for (int j = 0; j < 6; ++j) {
    N::set(ad.v[j], v[j]);
    N::set(w[j], v[j]);
  }
  mk::series_stop st;
  for (int i = 1; i <= nmaxi; ++i) {
    for (int r = 0; r < 6; ++r) {
      N::set(temp.v[r], h[r][0] * ad.v[0]);
      for (int q = 1; q < 6; ++q) N::set(temp.v[r], temp.v[r] + h[r][q] * ad.v[q]);
    }
    double m = 0;
    for (int r = 0; r < 6; ++r) {
      N::set(ad.v[r], temp.v[r] / static_cast<double>(i + 1));
      N::set(w[r], w[r] + ad.v[r]);
      m += mk::magnitude(w[r]);
    }
    if (st.done(m)) return;
  }
  mk::expsolr_failed(false);
}

template <class T>
void getmat(ktk_g<T>& el, const vec6<T>& x, const internal_state& k) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  const double dc = *p.dir * *p.charge;
  const double beta0 = *p.beta0;
  if (!el.matx) el.matx.emplace();
  if (!el.maty) el.maty.emplace();
  if (!el.lx) el.lx.emplace();
  if (!el.ly) el.ly.emplace();
  typename N::local dh, d5, a, c, e, cp, b1, b2, f1, f2;
  if (p.method == 2 && old_implementation_of_sixtrack) {
    N::set(dh.v, *el.l / static_cast<double>(p.nst));
  } else if (p.method == 6) {
    N::set(dh.v, *el.l / static_cast<double>(p.nst) * 0.25);
  } else {
    N::set(dh.v, *el.l / static_cast<double>(p.nst) * 0.5);
  }
  if (k.time) {
    N::set(d5.v, N::root(2.0 * x[4] / beta0 + 1.0 + x[4] * x[4]) - 1.0);
  } else {
    N::set(d5.v, x[4]);
  }
  mk::entry(b1.v, *el.bn, 1);
  mk::entry(b2.v, *el.bn, 2);
  N::set(a.v, dh.v / (1.0 + d5.v));
  N::set(c.v, -(b2.v + p.b0 * b1.v) * dc * dh.v);
  N::set(e.v, p.b0 * dh.v);
  N::set(cp.v, b2.v * dc * dh.v);

  mk::work_mat<T, 3, 3> hx, hy;
  N::set(hx.v[0][1], a.v);
  N::set(hx.v[1][0], c.v);
  N::set(hx.v[1][2], e.v);
  N::set(hy.v[0][1], a.v);
  N::set(hy.v[1][0], cp.v);
  exp3(hx.v, *el.matx);
  exp3(hy.v, *el.maty);

  // Path length over a push as a quadratic in the values at its start.
  mk::work_mat<T, 6, 6> hl;
  mk::work_vec<T, 6> v, w;
  N::set(hl.v[0][2], d5.v * e.v);
  N::set(hl.v[1][2], c.v);
  N::set(hl.v[1][4], d5.v * e.v);
  N::set(hl.v[2][1], a.v);
  N::set(hl.v[2][5], 2.0 * d5.v * e.v);
  N::set(hl.v[3][4], c.v);
  N::set(hl.v[4][3], 2.0 * a.v);
  N::set(hl.v[4][5], 2.0 * c.v);
  N::set(hl.v[5][4], a.v);
  N::set(v.v[1], e.v);
  N::set(v.v[5], a.v / (2.0 * (1.0 + d5.v)));
  exp6(hl.v, v.v, w.v);
  auto& lx = *el.lx;
  auto& ly = *el.ly;
  for (int i = 1; i <= 6; ++i) N::set(lx(i), w.v[static_cast<std::size_t>(i - 1)]);

  for (auto& row : hl.v)
    for (auto& h : row) N::set_value(h, 0.0);
  N::set(hl.v[1][2], cp.v);
  N::set(hl.v[2][1], a.v);
  N::set(hl.v[3][4], cp.v);
  N::set(hl.v[4][3], 2.0 * a.v);
  N::set(hl.v[4][5], 2.0 * cp.v);
  N::set(hl.v[5][4], a.v);
  N::set_value(v.v[1], 0.0);
  exp6(hl.v, v.v, w.v);
  for (int i = 1; i <= 3; ++i) N::set(ly(i), w.v[static_cast<std::size_t>(i + 2)]);

  const int tp = k.totalpath;
  if (!k.time) {
    N::set(lx(1), lx(1) + tp * dh.v);
  } else {
    N::set(f2.v, (2.0 / beta0 + x[4]) / (d5.v + 2.0));
    N::set(f1.v, (1.0 / beta0 + x[4]) / (1.0 + d5.v));
    auto& mx = *el.matx;
    N::set(mx(1, 3), mx(1, 3) * f2.v);
    N::set(mx(2, 3), mx(2, 3) * f2.v);
    for (int i = 1; i <= 6; ++i) N::set(lx(i), lx(i) * f1.v);
    for (int i = 1; i <= 3; ++i) N::set(ly(i), ly(i) * f1.v);
    N::set(lx(1), lx(1) + f1.v * dh.v - (1 - tp) * dh.v / beta0);
  }
}

template <class T>
void push(const ktk_g<T>& el, vec6<T>& x) {
  using N = num<T>;
  const auto& mx = *el.matx;
  const auto& my = *el.maty;
  const auto& lx = *el.lx;
  const auto& ly = *el.ly;
  mk::work_vec<T, 4> t;
  N::set(t.v[0], mx(1, 1) * x[0] + mx(1, 2) * x[1] + mx(1, 3) * x[4]);
  N::set(t.v[1], mx(2, 1) * x[0] + mx(2, 2) * x[1] + mx(2, 3) * x[4]);
  N::set(t.v[2], my(1, 1) * x[2] + my(1, 2) * x[3]);
  N::set(t.v[3], my(2, 1) * x[2] + my(2, 2) * x[3]);
  N::set(x[5], x[5] + lx(1) + lx(2) * x[0] + lx(3) * x[1] + lx(4) * (x[0] * x[0]) + lx(5) * x[0] * x[1] +
                   lx(6) * (x[1] * x[1]) + ly(1) * (x[2] * x[2]) + ly(2) * x[2] * x[3] + ly(3) * (x[3] * x[3]));
  for (int i = 0; i < 4; ++i) N::set(x[i], t.v[i]);
}

template <class T>
void kick_ktk(const ktk_g<T>& el, const T& yl, vec6<T>& x) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  const double dc = *p.dir * *p.charge;
  typename N::local x1, x3, by, bx, b2;
  N::set(x1.v, x[0]);
  N::set(x3.v, x[2]);
  mk::field_sums(*el.an, *el.bn, p.nmul, x1.v, x3.v, by.v, bx.v);
  mk::entry(b2.v, *el.bn, 2);
  N::set(x[1], x[1] - yl * dc * (by.v - dc * p.b0 - x1.v * b2.v));
  N::set(x[3], x[3] + yl * dc * (bx.v - x3.v * b2.v));
}

template <class T>
void kickpath6(const ktk_g<T>& el, const T& yl, vec6<T>& x, const internal_state& k) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  if (!p.exact) return;
  const double beta0 = *p.beta0;
  typename N::local s, pz, pz0, f;
  N::set(s.v, x[1] * x[1] + x[3] * x[3]);
  if (!k.time) {
    N::set(pz.v, N::root((1.0 + x[4]) * (1.0 + x[4]) - x[1] * x[1] - x[3] * x[3]));
    N::set(pz0.v, 1.0 + x[4]);
    N::set(f.v, s.v / pz.v / pz0.v / (pz.v + pz0.v));
    N::set(x[5], x[5] + yl * s.v * (1.0 / pz.v / (pz.v + pz0.v) - 0.5 / (pz0.v * pz0.v)));
    N::set(x[0], x[0] + yl * x[1] * f.v);
    N::set(x[2], x[2] + yl * x[3] * f.v);
  } else {
    N::set(pz.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4] - x[1] * x[1] - x[3] * x[3]));
    N::set(pz0.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]));
    N::set(f.v, s.v / pz.v / pz0.v / (pz.v + pz0.v));
    N::set(x[0], x[0] + yl * x[1] * f.v);
    N::set(x[2], x[2] + yl * x[3] * f.v);
    N::set(x[5], x[5] + (1.0 / beta0 + x[4]) * yl * s.v * (1.0 / pz.v / (pz.v + pz0.v) - 0.5 / (pz0.v * pz0.v)) /
                             pz0.v);
  }
}

// The polymorphic step arrays live for one step only.
template <class T>
struct step_arrays {
  ktk_g<T>& el;
  explicit step_arrays(ktk_g<T>& e) : el(e) {
    if constexpr (!std::is_same_v<T, double>) allocktk(el);
  }
  ~step_arrays() {
    if constexpr (!std::is_same_v<T, double>) killktk(el);
  }
  step_arrays(const step_arrays&) = delete;
  step_arrays& operator=(const step_arrays&) = delete;
};

template <class T>
void step_ktk(ktk_g<T>& el, vec6<T>& x, const internal_state& k) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  step_arrays<T> arrays(el);
  if (p.method != 2 && p.method != 4 && p.method != 6) {
    method_not_supported(p.method);
    return;
  }
  const T& l = *el.l;
  const double nst = static_cast<double>(p.nst);
  auto corr = [&](const T& w) { kickpath6(el, w, x, k); };
  auto kick = [&](const T& w) { spun_kick(x, w, [&](const T& v) { kick_ktk(el, v, x); }); };
  auto mpush = [&]() { push(el, x); };
  switch (p.method) {
    case 2: {
      typename N::local dk2, dk;
      N::set(dk2.v, l / nst);
      N::set(dk.v, 0.5 * dk2.v);
      getmat(el, x, k);
      if (old_implementation_of_sixtrack) {
        kick(dk.v);
        corr(dk.v);
        mpush();
        corr(dk.v);
        kick(dk.v);
        staircase_path(*el.p, *el.an, *el.bn, *el.l, -1.0 / 24, x, k);
      } else {
        mpush();
        corr(dk.v);
        kick(dk2.v);
        corr(dk.v);
        mpush();
        staircase_path(*el.p, *el.an, *el.bn, *el.l, 1.0 / 12, x, k);
      }
      return;
    }
    case 4: {
      typename N::local dk2, dk6, dk;
      N::set(dk2.v, l / nst / 3.0);
      N::set(dk6.v, 2.0 * dk2.v);
      N::set(dk.v, 0.5 * dk2.v);
      getmat(el, x, k);
      kick(dk.v);
      corr(dk.v);
      mpush();
      corr(dk2.v);
      kick(dk6.v);
      corr(dk2.v);
      mpush();
      corr(dk.v);
      kick(dk.v);
      staircase_path(*el.p, *el.an, *el.bn, *el.l, 1.0 / 72, x, k);
      return;
    }
    default: {
      const mk::boole<T> e(l, nst);
      getmat(el, x, k);
      kick(e.e7.v);
      corr(e.e7.v);
      mpush();
      kick(e.e32.v);
      corr(e.e32.v);
      mpush();
      corr(e.e6.v);
      kick(e.e12.v);
      corr(e.e6.v);
      mpush();
      corr(e.e32.v);
      kick(e.e32.v);
      mpush();
      corr(e.e7.v);
      kick(e.e7.v);
      staircase_path(*el.p, *el.an, *el.bn, *el.l, 13.0 / 3240, x, k);
      return;
    }
  }
}

}  // namespace

void zeror_ktk(KTK& el, int code) {
  if (code == 0 || code == -1) {
    el.matx.reset();
    el.maty.reset();
    el.lx.reset();
    el.ly.reset();
  }
}
void zerop_ktk(KTKP& el, int code) {
  if (code == 0 || code == -1) {
    el.matx.reset();
    el.maty.reset();
    el.lx.reset();
    el.ly.reset();
  }
}

void allocktk(KTKP& el) {
  if (!el.matx) el.matx.emplace();
  if (!el.maty) el.maty.emplace();
  if (!el.lx) el.lx.emplace();
  if (!el.ly) el.ly.emplace();
  mk::ready_all(*el.matx);
  mk::ready_all(*el.maty);
  mk::ready_all(*el.lx);
  mk::ready_all(*el.ly);
}
void killktk(KTKP& el) {
  if (el.matx) mk::release_all(*el.matx);
  if (el.maty) mk::release_all(*el.maty);
  if (el.lx) mk::release_all(*el.lx);
  if (el.ly) mk::release_all(*el.ly);
}

void getmatr(KTK& el, const vec6<double>& x, const internal_state& k) { getmat(el, x, k); }
void getmatd(KTKP& el, const vec6<real_8>& x, const internal_state& k) { getmat(el, x, k); }
void expr(const std::array<std::array<double, 3>, 3>& h, mat23<double>& ht) { exp3(h, ht); }
void expd(const std::array<std::array<real_8, 3>, 3>& h, mat23<real_8>& ht) { exp3(h, ht); }
void exp6r(const std::array<std::array<double, 6>, 6>& h, const std::array<double, 6>& v, std::array<double, 6>& w) {
  exp6(h, v, w);
}
void exp6d(const std::array<std::array<real_8, 6>, 6>& h, const std::array<real_8, 6>& v, std::array<real_8, 6>& w) {
  exp6(h, v, w);
}
void pushktkr(const KTK& el, vec6<double>& x) { push(el, x); }
void pushktkd(const KTKP& el, vec6<real_8>& x) { push(el, x); }
void kickktkr(const KTK& el, double yl, vec6<double>& x, const internal_state&) { kick_ktk(el, yl, x); }
void kickktkp(const KTKP& el, const real_8& yl, vec6<real_8>& x, const internal_state&) { kick_ktk(el, yl, x); }
void kickpath6r(const KTK& el, double yl, vec6<double>& x, const internal_state& k) { kickpath6(el, yl, x, k); }
void kickpath6p(const KTKP& el, const real_8& yl, vec6<real_8>& x, const internal_state& k) {
  kickpath6(el, yl, x, k);
}
void inter_ktk(KTK& el, vec6<double>& x, const internal_state& k) { step_ktk(el, x, k); }
void intep_ktk(KTKP& el, vec6<real_8>& x, const internal_state& k) { step_ktk(el, x, k); }

void intktkr(KTK& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (mid) {
    record_body(*mid, x, el.p->nst);
    return;
  }
  for (int i = 1; i <= el.p->nst; ++i) step_ktk(el, x, k);
}
void intktkd(KTKP& el, vec6<real_8>& x, const internal_state& k) {
  for (int i = 1; i <= el.p->nst; ++i) step_ktk(el, x, k);
}


void sympintktkr(KTK& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (mid) {
    record_body(*mid, x, el.p->nst);
    return;
  }
  fringe_straight(el, x, k, 1);
  for (int i = 1; i <= el.p->nst; ++i) step_ktk(el, x, k);
  fringe_straight(el, x, k, 2);
}
void sympintktkd(KTKP& el, vec6<real_8>& x, const internal_state& k) {
  fringe_straight(el, x, k, 1);
  for (int i = 1; i <= el.p->nst; ++i) step_ktk(el, x, k);
  fringe_straight(el, x, k, 2);
}

void fringe_straight_of(const KTK& el, vec6<double>& x, const internal_state& k, int side) {
  fringe_straight(el, x, k, side);
}
void fringe_straight_of(const KTKP& el, vec6<real_8>& x, const internal_state& k, int side) {
  fringe_straight(el, x, k, side);
}

}  // namespace vok::s_def_kind
