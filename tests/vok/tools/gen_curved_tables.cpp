// Writes the stored curved-multipole tables of vok::s_status:
//   gen_curved_tables [--check] <directory>   (--check before or after)
// makes <directory>/s_status_tables_magnetic.cpp and s_status_tables_electric.cpp;
// with --check it also prints the exact terms up to total degree 4 of rows 1
// and 2 of the magnetic sets, for the tests.
//
// The sets are computed as the set-up computes them when it cannot load the
// tables (22 rows, sector_nmul 11, unit curvature; the magnetic one with its
// potentials cleaned, the electric one without), with and without the brathune
// elimination, but in exact rational arithmetic: every step is a rational
// operation, so each coefficient is exact until its one rounding to the
// nearest double. The cleaning thresholds are applied as the set-up applies
// them; on exact values they remove only true zeros.

#include <gmpxx.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/exact_to_double.hpp"
#include "tests/support/generator_args.hpp"

namespace {

using test_support::literal;
using test_support::nearest;

constexpr int order = 22;  // truncation order of the series and rows of the sets
constexpr int s_mul = 11;  // sector_nmul: potentials of rows below it are curved and cut at it
constexpr int n_terms = (order + 1) * (order + 2) / 2;

// Polynomial in x and y truncated above total degree `order`.
struct poly {
  std::vector<mpq_class> c = std::vector<mpq_class>((order + 1) * (order + 1));
  mpq_class& operator()(int a, int b) { return c[static_cast<std::size_t>(a * (order + 1) + b)]; }
  const mpq_class& operator()(int a, int b) const { return c[static_cast<std::size_t>(a * (order + 1) + b)]; }
};

template <class F>
void each(F f) {
  for (int a = 0; a <= order; ++a)
    for (int b = 0; a + b <= order; ++b) f(a, b);
}

poly operator+(const poly& p, const poly& q) {
  poly r;
  each([&](int a, int b) { r(a, b) = p(a, b) + q(a, b); });
  return r;
}
poly operator-(const poly& p, const poly& q) {
  poly r;
  each([&](int a, int b) { r(a, b) = p(a, b) - q(a, b); });
  return r;
}
poly operator*(const mpq_class& f, const poly& p) {
  poly r;
  each([&](int a, int b) { r(a, b) = f * p(a, b); });
  return r;
}

poly dx(const poly& p) {
  poly r;
  each([&](int a, int b) {
    if (a + 1 + b <= order) r(a, b) = (a + 1) * p(a + 1, b);
  });
  return r;
}
poly dy(const poly& p) {
  poly r;
  each([&](int a, int b) {
    if (a + b + 1 <= order) r(a, b) = (b + 1) * p(a, b + 1);
  });
  return r;
}

// p / (1 + h x) as a power series.
poly div_h(const poly& p, const mpq_class& h) {
  poly r;
  for (int b = 0; b <= order; ++b)
    for (int a = 0; a + b <= order; ++a) r(a, b) = p(a, b) - (a > 0 ? mpq_class(h * r(a - 1, b)) : mpq_class(0));
  return r;
}

// Terms of total degree >= k dropped.
poly cut(const poly& p, int k) {
  poly r;
  each([&](int a, int b) {
    if (a + b < k) r(a, b) = p(a, b);
  });
  return r;
}

// Terms of magnitude <= eps dropped.
poly clean(const poly& p, double eps) {
  const mpq_class e(eps);
  poly r;
  each([&](int a, int b) {
    if (abs(p(a, b)) > e) r(a, b) = p(a, b);
  });
  return r;
}

// Complex rational.
struct cq {
  mpq_class re, im;
};
cq operator*(const cq& u, const cq& v) { return {u.re * v.re - u.im * v.im, u.re * v.im + u.im * v.re}; }

mpz_class binom(int n, int k) {
  mpz_class r;
  mpz_bin_uiui(r.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(k));
  return r;
}

cq ipow(int k) {  // i^k
  switch (((k % 4) + 4) % 4) {
    case 0: return {1, 0};
    case 1: return {0, 1};
    case 2: return {-1, 0};
    default: return {0, -1};
  }
}

// (u + s v)^a as coefficients of u^(a-m) v^m, s = +-1 or +-i.
std::vector<cq> binomial_row(int a, const cq& s) {
  std::vector<cq> r(static_cast<std::size_t>(a + 1));
  cq sp{1, 0};
  for (int m = 0; m <= a; ++m) {
    r[static_cast<std::size_t>(m)] = cq{mpq_class(binom(a, m)) * sp.re, mpq_class(binom(a, m)) * sp.im};
    sp = sp * s;
  }
  return r;
}

// Flat inverse Laplacian of one monomial x^a y^b: in z = x + iy, w = x - iy,
// c z^p w^q becomes c z^(p+1) w^(q+1) / (4 (p+1)(q+1)); the result is real.
poly invert_laplace_monomial(int a, int b) {
  // x = (z + w)/2, y = (z - w)/(2i)
  const std::vector<cq> xs = binomial_row(a, {1, 0});
  const std::vector<cq> ys = binomial_row(b, {-1, 0});
  const int d = a + b;
  std::vector<cq> zw(static_cast<std::size_t>(d + 1), cq{0, 0});  // index: power of w
  for (int m = 0; m <= a; ++m)
    for (int l = 0; l <= b; ++l) {
      const cq t = xs[static_cast<std::size_t>(m)] * ys[static_cast<std::size_t>(l)];
      cq& z = zw[static_cast<std::size_t>(m + l)];
      z.re += t.re;
      z.im += t.im;
    }
  // 1 / (2^a (2i)^b) = (-i)^b / 2^(a+b)
  mpq_class scale(1);
  scale /= mpz_class(1) << static_cast<unsigned>(d);
  const cq f = ipow(3 * b) * cq{scale, 0};
  poly r;
  for (int q = 0; q <= d; ++q) {
    const int p = d - q;
    cq c = zw[static_cast<std::size_t>(q)] * f;
    const mpq_class div = mpq_class(4 * (p + 1) * (q + 1));
    c.re /= div;
    c.im /= div;
    // z^(p+1) w^(q+1) = (x + iy)^(p+1) (x - iy)^(q+1)
    const std::vector<cq> zp = binomial_row(p + 1, {0, 1});
    const std::vector<cq> wq = binomial_row(q + 1, {0, -1});
    for (int m = 0; m <= p + 1; ++m)
      for (int l = 0; l <= q + 1; ++l) {
        const cq t = c * (zp[static_cast<std::size_t>(m)] * wq[static_cast<std::size_t>(l)]);
        r(d + 2 - m - l, m + l) += t.re;
      }
  }
  return r;
}

// Terms of f of total degree >= order - 1 contribute nothing.
poly invert_laplace(const poly& f) {
  static std::vector<poly> images = [] {
    std::vector<poly> v(static_cast<std::size_t>((order + 1) * (order + 1)));
    each([&](int a, int b) {
      if (a + b + 2 <= order) v[static_cast<std::size_t>(a * (order + 1) + b)] = invert_laplace_monomial(a, b);
    });
    return v;
  }();
  poly r;
  each([&](int a, int b) {
    if (a + b + 2 > order || f(a, b) == 0) return;
    const poly& img = images[static_cast<std::size_t>(a * (order + 1) + b)];
    each([&](int u, int v) {
      if (img(u, v) != 0) r(u, v) += f(a, b) * img(u, v);
    });
  });
  return r;
}

// -Re(Z^n)/n (real part) or -Im(Z^n)/n, Z = x + iy.
poly straight(int n, bool imaginary) {
  poly r;
  for (int k = 0; k <= n; ++k) {
    const cq ik = ipow(k);
    const mpq_class part = imaginary ? ik.im : ik.re;
    if (part != 0) r(n - k, k) = -mpq_class(binom(n, k)) * part / n;
  }
  return r;
}

struct family_rows {
  std::vector<poly> kx, ky, v;  // rows 1..order at index n
};

// One family: the start potential is -Re or -Im of Z^n/n; the midplane
// component that defines it is -dV/dx (by_x) or -dV/dy.
family_rows compute_family(bool imaginary, bool by_x, bool clean_potential, std::vector<poly>& saved) {
  const mpq_class h(1);
  poly H;
  H(0, 0) = 1;
  H(1, 0) = h;
  family_rows out;
  out.kx.resize(order + 1);
  out.ky.resize(order + 1);
  out.v.resize(order + 1);
  saved.assign(order + 1, poly{});
  for (int n = 1; n <= order; ++n) {
    poly v = straight(n, imaginary);
    poly d = v;
    for (int i = n; i <= s_mul - 1; ++i) {
      d = mpq_class(-h) * div_h(dx(d), h);
      d = invert_laplace(d);
      const poly w = v + d;
      const mpq_class c = by_x ? mpq_class(-(i + 1) * w(i + 1, 0)) : mpq_class(-w(i, 1));
      d = d - c * straight(i + 1, imaginary);
      v = cut(v + d, s_mul + 1);
    }
    if (clean_potential) v = clean(v, 1e-10);
    out.kx[static_cast<std::size_t>(n)] = clean(mpq_class(-1) * dx(v), 1e-6);
    out.ky[static_cast<std::size_t>(n)] = clean(mpq_class(-1) * dy(v), 1e-6);
    out.v[static_cast<std::size_t>(n)] = v;
    saved[static_cast<std::size_t>(n)] = v;
  }
  return out;
}

// Removes from each row m < s the pivot monomials of the rows above it.
family_rows eliminate(const family_rows& f, const std::vector<poly>& saved) {
  const mpq_class eps(1e-10);
  family_rows out = f;
  for (int m = 1; m <= s_mul; ++m) {
    poly v = saved[static_cast<std::size_t>(m)];
    for (int i = m + 1; i <= s_mul; ++i) {
      const poly& si = saved[static_cast<std::size_t>(i)];
      int pa = -1;
      for (int a = 0; a <= i; ++a)
        if (abs(si(a, i - a)) > eps) {
          pa = a;
          break;
        }
      if (pa < 0) {
        std::cerr << "no pivot at row " << i << "\n";
        std::exit(1);
      }
      const mpq_class ratio = v(pa, i - pa) / si(pa, i - pa);
      v = clean(v - ratio * si, 1e-10);
    }
    out.kx[static_cast<std::size_t>(m)] = clean(mpq_class(-1) * dx(v), 1e-6);
    out.ky[static_cast<std::size_t>(m)] = clean(mpq_class(-1) * dy(v), 1e-6);
    out.v[static_cast<std::size_t>(m)] = v;
  }
  return out;
}

struct set_rows {
  family_rows normal, skew;  // normal: B arrays, skew: A arrays
};

struct array_out {
  const char* name;
  const std::vector<poly>* rows;
};

std::array<array_out, 6> arrays_of(const set_rows& s) {
  return {{{"A_X", &s.skew.kx},
           {"A_y", &s.skew.ky},
           {"B_X", &s.normal.kx},
           {"B_y", &s.normal.ky},
           {"VA", &s.skew.v},
           {"VB", &s.normal.v}}};
}

int write_table(std::ostream& os, const std::string& prefix, const set_rows& s) {
  const std::array<array_out, 6> arrays = arrays_of(s);
  int total = 0;
  std::cout << prefix << ":";
  for (const array_out& ar : arrays) {
    os << "constexpr coef_entry " << prefix << "_" << ar.name << "[] = {\n";
    int count = 0;
    for (int n = 1; n <= order; ++n) {
      const poly& p = (*ar.rows)[static_cast<std::size_t>(n)];
      int k = 0;
      for (int i = order; i >= 0; --i)
        for (int j = order - i; j >= 0; --j) {
          ++k;
          if (p(i, j) == 0) continue;
          os << "    {" << n << ", " << k << ", " << literal(nearest(p(i, j))) << "},\n";
          ++count;
        }
    }
    os << "};\n";
    std::cout << " " << ar.name << " " << count;
    total += count;
  }
  std::cout << " total " << total << "\n";
  return total;
}

void write_file(const std::filesystem::path& path, const char* what, const std::string& p1, const set_rows& s1,
                const std::string& p2, const set_rows& s2) {
  std::ofstream os(path);
  os << "// Generated by tests/vok/tools/gen_curved_tables.cpp; do not edit.\n"
     << "// " << what << " curved-multipole coefficients: 22 rows, sector_nmul 11, unit\n"
     << "// curvature; exact values of the expansion rounded to the nearest double.\n"
     << "// Entries are {row, term, value}.\n\n"
     << "#include \"vok/tracking/s_status_coef.hpp\"\n\n"
     << "namespace vok::s_status::detail {\n\nnamespace {\n\n";
  write_table(os, p1, s1);
  os << "\n";
  write_table(os, p2, s2);
  os << "\n}  // namespace\n\n";
  for (const std::string& p : {p1, p2})
    os << "constinit const coef_table " << p << "_table{" << p << "_A_X, " << p << "_A_y, " << p << "_B_X,\n"
       << "    " << p << "_B_y, " << p << "_VA, " << p << "_VB};\n";
  os << "\n}  // namespace vok::s_status::detail\n";
  if (!os) {
    std::cerr << "cannot write " << path << "\n";
    std::exit(1);
  }
}

// The exact low terms of rows 1 and 2 of each array of a set:
// {x power, y power, value}.
void print_low_rows(const std::string& prefix, const set_rows& s) {
  for (const array_out& ar : arrays_of(s))
    for (int n = 1; n <= 2; ++n) {
      const poly& p = (*ar.rows)[static_cast<std::size_t>(n)];
      std::cout << "// " << prefix << "_" << ar.name << " row " << n << ":";
      each([&](int a, int b) {
        if (a + b <= 4 && p(a, b) != 0) std::cout << " {" << a << ", " << b << ", " << p(a, b).get_str() << "}";
      });
      std::cout << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = test_support::parse_generator_args(argc, argv, "gen_curved_tables");
  if (!args) return 2;
  const bool print_check = args->check;
  const std::filesystem::path& dir = args->dir;
  static_assert(n_terms == 276);

  // Magnetic: normal family from -Im(Z^n)/n with -dV/dy on the midplane,
  // skew from -Re(Z^n)/n with -dV/dx; potentials cleaned at 1e-10.
  std::vector<poly> saved_n, saved_s;
  set_rows mag;
  mag.normal = compute_family(true, false, true, saved_n);
  mag.skew = compute_family(false, true, true, saved_s);
  set_rows mag_b{eliminate(mag.normal, saved_n), eliminate(mag.skew, saved_s)};

  // Electric: normal family from -Re(Z^n)/n with -dV/dx, skew from -Im(Z^n)/n
  // with -dV/dy; potentials not cleaned.
  set_rows ele;
  ele.normal = compute_family(false, true, false, saved_n);
  ele.skew = compute_family(true, false, false, saved_s);
  set_rows ele_b{eliminate(ele.normal, saved_n), eliminate(ele.skew, saved_s)};

  write_file(dir / "s_status_tables_magnetic.cpp", "Magnetic", "s_b", mag, "s_b_brathune", mag_b);
  write_file(dir / "s_status_tables_electric.cpp", "Electric", "s_e", ele, "s_e_brathune", ele_b);
  if (print_check) {
    print_low_rows("s_b", mag);
    print_low_rows("s_b_brathune", mag_b);
  }
  return 0;
}
