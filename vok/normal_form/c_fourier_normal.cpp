// Normalisation of vector fields that depend on a modulation angle.

#include <array>
#include <complex>
#include <span>
#include <string>
#include <vector>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_kernel.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/normal_form/c_fourier.hpp"

namespace vok::c_tpsa {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

struct local_series {
  c_vector_field_fourier s;
  local_series() { alloc_c_vector_field_fourier(s); }
  ~local_series() { kill_c_vector_field_fourier(s); }
  local_series(const local_series&) = delete;
  local_series& operator=(const local_series&) = delete;
};

void clear(c_vector_field_fourier& s) {
  for (c_vector_field& h : s.f) c_identityequalvec(h, 0);
}

std::vector<cplx> rates(const c_vector_field_fourier& f, int m) {
  std::vector<cplx> rate(ux(m) + 1);
  for (int i = 1; i <= m; ++i) rate[ux(i)] = coast(i) ? cplx{} : getintmat(f.at(0).v[ux(i)], i);
  return rate;
}

// Removes the order-t terms of x (all of harmonics k != 0, those outside
// the kernel in harmonic 0) into the generator g.
void remove_order(const c_vector_field_fourier& x, c_vector_field_fourier& g, int t, int m,
                  const std::vector<cplx>& rate, bool& reported) {
  const int n = std::min(n_fourier, std::min(x.n, g.n));
  c_taylor temp;
  c_allocda(temp);
  for (int k = -n; k <= n; ++k)
    for (int i = 1; i <= m; ++i) {
      equal(temp, getorder(x.at(k).v[ux(i)], t));
      std::array<int, 100> e{};
      std::span<int> ev(e);
      cplx c{};
      int pos = 1;
      c_cycle(temp, pos, &c, &ev);
      while (pos != 0) {
        std::span<int> expo(e.data(), ux(nv));
        bool removable = k != 0;
        if (k == 0) check_kernel(i, m, expo, removable);
        if (removable) {
          cplx lambda(0.0, -k);
          expo[ux(i - 1)] -= 1;
          for (int l = 1; l <= m; ++l)
            if (!coast(l)) lambda -= static_cast<double>(expo[ux(l - 1)]) * rate[ux(l)];
          expo[ux(i - 1)] += 1;
          // A modulation resonant with the rotation: no generator removes it.
          if (lambda == cplx{}) {
            if (!reported)
              record_io::write_record(record_io::stdout_unit,
                                      record_io::list_directed_line({" normalise_vector_field_fourier: resonant term kept, harmonic", k}));
            reported = true;
          } else {
            c_taylor& gi = g.at(k).v[ux(i)];
            equal(gi, gi - dputint(c / lambda, expo));
          }
        }
        c_cycle(temp, pos, &c, &ev);
      }
    }
  c_killda(temp);
}

}  // namespace

void c_full_norm_fourier(const c_vector_field_fourier& s, double& norm) {
  norm = 0;
  const int n = std::min(n_fourier, s.n);
  for (int k = -n; k <= n; ++k) {
    double v = 0;
    c_full_norm_vector_field(s.at(k), v);
    norm += v;
  }
}

void exp_vector_field_fourier(const c_vector_field_fourier& s, const c_vector_field_fourier& h,
                              c_vector_field_fourier& r, int n) {
  local_series a, b, c, d;
  ddt_vector_field_fourier(s, d.s);
  equal_c_vector_field_fourier(a.s, h);
  equal_c_vector_field_fourier(b.s, h);
  equal_c_vector_field_fourier(c.s, d.s);
  if (n != 0)
    record_io::write_record(record_io::stdout_unit,
                            record_io::list_directed_line({"Priting Iterations for convergence check "}));
  for (int u = 1; u <= no + n; ++u) {
    bra_vector_field_fourier(s, b.s, b.s);
    mulc_vector_field_fourier(b.s, cplx(1.0 / u, 0.0), b.s);
    add_vector_field_fourier(a.s, b.s, a.s);
    bra_vector_field_fourier(s, d.s, d.s);
    mulc_vector_field_fourier(d.s, cplx(1.0 / (u + 1), 0.0), d.s);
    add_vector_field_fourier(c.s, d.s, c.s);
    if (u > no && u > no + n - 10) {
      std::array<double, 3> norm{};
      c_full_norm_fourier(a.s, norm[0]);
      c_full_norm_fourier(b.s, norm[1]);
      c_full_norm_fourier(d.s, norm[2]);
      std::string line = record_io::format_value("i4", u) + " ";
      for (const double x : norm) line += record_io::format_value("g23.16", x) + " ";
      record_io::write_record(record_io::stdout_unit, line);
    }
  }
  const cplx minus_one(-1.0, 0.0);
  add_vector_field_fourier(a.s, c.s, a.s, &minus_one);
  equal_c_vector_field_fourier(r, a.s);
}

void normalise_vector_field_fourier(const c_vector_field_fourier& f, c_vector_field_fourier& g,
                                    c_vector_field_fourier& h, c_vector_field_fourier* g1) {
  if (!c_dabnew::c_stable_da) return;
  local_series x, y;
  clear(g);
  equal_c_vector_field_fourier(y.s, f);
  equal_c_vector_field_fourier(x.s, f);
  const int m = f.at(0).n;
  const std::vector<cplx> rate = rates(f, m);
  bool reported = false;
  for (int t = g1 != nullptr ? 1 : 2; t <= no; ++t) {
    equal_c_vector_field_fourier(x.s, y.s);
    if (t > 1) exp_vector_field_fourier(g, x.s, x.s);
    remove_order(x.s, g, t, m, rate, reported);
    if (t == 1) {
      exp_vector_field_fourier(g, x.s, y.s, n_extra);
      equal_c_vector_field_fourier(*g1, g);
      clear(g);
    }
  }
  equal_c_vector_field_fourier(x.s, y.s);
  exp_vector_field_fourier(g, x.s, x.s);
  equal_c_vector_field_fourier(h, x.s);
}

void normalise_vector_field_fourier_factored(c_vector_field_fourier& f) {
  if (!c_dabnew::c_stable_da) return;
  local_series h, g;
  clear(g.s);
  equal_c_vector_field_fourier(h.s, f);
  const int m = f.at(0).n;
  const std::vector<cplx> rate = rates(f, m);
  bool reported = false;
  for (int t = 1; t <= no; ++t) {
    const int x = t == 1 ? n_extra : 0;
    clear(g.s);
    remove_order(h.s, g.s, t, m, rate, reported);
    exp_vector_field_fourier(g.s, h.s, h.s, x);
  }
  equal_c_vector_field_fourier(f, h.s);
}

}  // namespace vok::c_tpsa
