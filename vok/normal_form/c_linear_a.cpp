// Linear normalisation of a one-turn map from the left eigenvectors of its
// matrix, with the plane order guessed, set or read from the terminal.

#include <cmath>
#include <string>
#include <vector>

#include "numerical/nr_view.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/normal_form/c_normal.hpp"

namespace vok::c_tpsa {

namespace {

constexpr int out = record_io::stdout_unit;

void say(const std::string& record) { record_io::write_record(out, record); }

// A square real matrix of order n, by columns.
struct square {
  int n;
  std::vector<double> a;
  explicit square(int order) : n(order), a(static_cast<std::size_t>(order * order), 0.0) {}
  double& operator()(int i, int j) { return a[static_cast<std::size_t>((i - 1) + (j - 1) * n)]; }
  numerical::mat_view<double> view() { return {a.data(), n, n}; }
};

// The permutation that moves the coasting plane behind the modulated ones.
square coasting_permutation() {
  square p(nd2);
  for (int i = 1; i <= nd2t; ++i) p(i, i) = 1;
  p(nd2 - 1, nd2t + 1) = 1;
  p(nd2, nd2t + 2) = 1;
  for (int i = 1; i <= 2 * rf; ++i) p(nd2t + i, nd2t + 2 + i) = 1;
  return p;
}

// b's leading nd2 block becomes l * b * r, l(i, k) = P(k, i) when transpose_left.
void permute_block(square& b, square& p, bool transpose_left) {
  square t(nd2);
  for (int i = 1; i <= nd2; ++i)
    for (int j = 1; j <= nd2; ++j) {
      double s = 0;
      for (int k = 1; k <= nd2; ++k)
        for (int l = 1; l <= nd2; ++l) {
          const double left = transpose_left ? p(k, i) : p(i, k);
          const double right = transpose_left ? p(l, j) : p(j, l);
          s += left * b(k, l) * right;
        }
      t(i, j) = s;
    }
  for (int i = 1; i <= nd2; ++i)
    for (int j = 1; j <= nd2; ++j) b(i, j) = t(i, j);
}

std::string g21(double x) { return record_io::format_value("g21.14", x); }

void print_guess(const idef_array& idef) {
  say(record_io::format_line("(a82)", {" The order of the planes has been guessed using the algorithm in c_locate_planes "}));
  say(record_io::format_line("(a41)", {" Hopefully it is correct! Please check! "}));
  std::string line = record_io::format_line("(a18)", {" Order guessed -> "});
  for (int i = 1; i <= ndharm; ++i) line += record_io::format_value("i2", idef[static_cast<std::size_t>(i)]) + " ";
  say(line);
}

void print_eigenvalues(const vec10& reval, const vec10& imval) {
  for (int i = 1; i <= nd2harm; ++i)
    say(record_io::format_value("i2", i) + " " + g21(reval[static_cast<std::size_t>(i - 1)]) + " " +
        g21(imval[static_cast<std::size_t>(i - 1)]));
}

}  // namespace

void c_locate_planes(const mat10& vr, const mat10& vi, idef_array& idef) {
  const int n = (nd2 - ndc2t) / 2;
  const int m = nd - ndct;
  bool trouble = false;
  for (int i = 1; i <= n; ++i) {
    double best = 0;
    int jbest = 0;
    for (int j = 1; j <= m; ++j) {
      const double t = std::abs(vr(2 * i - 1, 2 * j)) + std::abs(vr(2 * i, 2 * j)) +
                       std::abs(vi(2 * i - 1, 2 * j)) + std::abs(vi(2 * i, 2 * j));
      if (t > best) {
        best = t;
        jbest = j;
      }
    }
    if (jbest == 0) trouble = true;
    idef[static_cast<std::size_t>(i)] = 2 * jbest - 1;
  }
  for (int i = 1; i <= n && !trouble; ++i)
    for (int k = 1; k < i; ++k)
      if (idef[static_cast<std::size_t>(i)] == idef[static_cast<std::size_t>(k)]) trouble = true;
  if (trouble) {
    if (c_verbose)
      say(record_io::list_directed_line({"warning : trouble locating planes, so chosen arbitrarily "}));
    for (int i = 1; i <= n; ++i) idef[static_cast<std::size_t>(i)] = 2 * i - 1;
  }
}

void c_linear_a(const c_damap& xy, c_damap& a1) {
  if (!c_dabnew::c_stable_da) return;
  const int n = xy.n;
  square mm(n);
  r_matrixmapr(mm.view(), xy);
  mat10 f;
  const bool coasting = ndpt != 0;
  square p = coasting ? coasting_permutation() : square(0);
  if (!coasting) {
    for (int i = 1; i <= nd2; ++i)
      for (int j = 1; j <= nd2; ++j) f(i, j) = mm(j, i);
  } else {
    if (c_verbose) say(record_io::list_directed_line({" nd2t,nd2,nd2harm ", nd2t, nd2, nd2harm}));
    square b(nd2);
    for (int i = 1; i <= nd2; ++i)
      for (int j = 1; j <= nd2; ++j) b(i, j) = mm(i, j);
    permute_block(b, p, false);
    for (int i = 1; i <= nd2; ++i)
      for (int j = 1; j <= nd2; ++j) f(i, j) = b(i, j);
    for (int i = 1; i <= nd2harm; ++i)
      for (int j = 1; j <= nd2harm; ++j) f(i, j) = b(j, i);
  }
  vec10 reval{}, imval{};
  mat10 vr, vi;
  c_eig6(f, reval, imval, vr, vi);

  idef_array idef{};
  if (c_normal_auto) {
    c_locate_planes(vr, vi, idef);
    if (c_verbose) {
      print_eigenvalues(reval, imval);
      print_guess(idef);
    }
  } else {
    if (c_verbose) {
      say("");
      print_eigenvalues(reval, imval);
      say("");
      for (int i = 1; i <= nd2harm; ++i) {
        say(record_io::list_directed_line({i}));
        std::string r, m;
        for (int j = 1; j <= 6; ++j) {
          r += ' ';
          r += g21(vr(i, j));
          m += ' ';
          m += g21(vi(i, j));
        }
        say(r);
        say(m);
      }
    }
    c_locate_planes(vr, vi, idef);
    if (i_mirso[1] == 0) {
      print_guess(idef);
      say(record_io::list_directed_line({" Manually identify the location of distinct tunes in the order you like "}));
      std::vector<record_io::read_target> t;
      for (int i = 1; i <= ndharm; ++i) t.emplace_back(&idef[static_cast<std::size_t>(i)]);
      pause_answer("c_linear_a: the order of the planes", t);
    } else {
      for (int i = 1; i <= 3; ++i) idef[static_cast<std::size_t>(i)] = i_mirso[static_cast<std::size_t>(i)];
      if (c_verbose) {
        say(record_io::format_line("(a82)", {" The order of the planes has been defined by the user with i_mirso array "}));
        std::string line = record_io::format_line("(a20)", {" Order defuined -> "});
        for (int i = 1; i <= ndharm; ++i) line += record_io::format_value("i2", idef[static_cast<std::size_t>(i)]) + " ";
        say(line);
      }
    }
  }
  if (c_mess_up_vector)
    for (std::size_t k = 0; k < vr.a.size(); ++k) {
      const double r = vr.a[k], m = vi.a[k];
      vr.a[k] = r * a_mess - m * b_mess;
      vi.a[k] = m * a_mess + r * b_mess;
    }

  square w(n);
  for (int i = 1; i <= n; ++i) w(i, i) = 1;
  for (int i = 1; i <= ndharm; ++i) {
    const int k = idef[static_cast<std::size_t>(i)];
    if (k < 1 || k > nd2harm) {
      say(record_io::list_directed_line({" c_linear_a: no eigenvector for plane", i}));
      c_dabnew::c_stable_da = false;
      return;
    }
    double s = 0;
    for (int j = 1; j <= ndharm; ++j) s += vr(2 * j - 1, k) * vi(2 * j, k) - vr(2 * j, k) * vi(2 * j - 1, k);
    const double sigma = s < 0 ? -1.0 : 1.0;
    const double x = std::sqrt(std::abs(s));
    // A real or defective eigenvalue has no symplectic pair: W would be
    // undefined.
    if (!(x > 0) || !std::isfinite(x)) {
      say(record_io::list_directed_line({" c_linear_a: no symplectic eigenvector pair in plane", i}));
      c_dabnew::c_stable_da = false;
      return;
    }
    for (int r = 1; r <= nd2harm; ++r) {
      w(2 * i - 1, r) = sigma * vr(r, k) / x;
      w(2 * i, r) = vi(r, k) / x;
    }
  }
  r_mapmatrixr(a1, w.view());
  if (coasting) {
    square b(a1.n);
    r_matrixmapr(b.view(), a1);
    square blk(nd2);
    for (int i = 1; i <= nd2; ++i)
      for (int j = 1; j <= nd2; ++j) blk(i, j) = b(i, j);
    permute_block(blk, p, true);
    for (int i = 1; i <= nd2; ++i)
      for (int j = 1; j <= nd2; ++j) b(i, j) = blk(i, j);
    r_mapmatrixr(a1, b.view());
  }
  c_identityequalspin(a1.s, 1);
  equalq_r(a1.q, 1.0);
  c_equalmap(a1, powmap(a1, -1));
  if (rf > 0 && ndpt > 0 && do_linear_ac_longitudinal) {
    c_damap ac;
    ac.n = a1.n;
    alloc_c_damap(ac);
    c_linear_ac_longitudinal(xy, a1, ac);
    c_identityequalspin(ac.s, 1);
    equalq_r(ac.q, 1.0);
    c_equalmap(a1, c_concat(a1, ac));
    kill_c_damap(ac);
  }
}

void c_linear_ac_longitudinal(const c_damap& xy, const c_damap& a1, c_damap& ac) {
  if (!c_dabnew::c_stable_da) return;
  c_damap m;
  m.n = xy.n;
  alloc_c_damap(m);
  c_equalmap(m, c_concat(c_concat(c_concat(c_concat(from_phasor(-1), powmap(a1, -1)), getordermap(xy, 1)), a1),
                         from_phasor()));
  c_identityequalmap(ac, 1);
  for (int k = nd2; k >= nd2 - 2 * rf + 1; --k) {
    const cplx lambda = getintmat(m.v[static_cast<std::size_t>(k)], k);
    const cplx c = getintmat(m.v[static_cast<std::size_t>(ndptb)], k);
    // A modulation of zero frequency feeds the time-like variable at every
    // turn: no linear change of coordinates removes it.
    if (lambda == cplx(1.0, 0.0)) {
      say(record_io::list_directed_line({" c_linear_ac_longitudinal: modulated variable of unit eigenvalue", k}));
      c_dabnew::c_stable_da = false;
      break;
    }
    equal(ac.v[static_cast<std::size_t>(ndptb)], ac.v[static_cast<std::size_t>(ndptb)] + c_dputint0(c / (lambda - 1.0), k));
  }
  if (c_dabnew::c_stable_da) c_equalmap(ac, c_concat(c_concat(from_phasor(), ac), from_phasor(-1)));
  kill_c_damap(m);
}

void c_locate_modulated_magnet_planes(const mat10& fm, idef_array& idef, const vec10& reval) {
  idef.fill(0);
  for (int k = nd2 - ndc2t; k >= nd2 - ndc2t - 2 * rf + 1; k -= 2)
    for (int j = 1; j <= nd2; ++j)
      if (std::abs(reval[static_cast<std::size_t>(j - 1)] - fm(k, k)) < precision_constants::epsflo) {
        idef[static_cast<std::size_t>(k / 2)] = j;
        break;
      }
}

}  // namespace vok::c_tpsa
