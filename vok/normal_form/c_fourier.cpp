// Fourier series of vector fields in a modulation angle.

#include <algorithm>
#include <cmath>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_text.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_io.hpp"
#include "vok/normal_form/c_fourier.hpp"

namespace vok::c_tpsa {

namespace {

// Harmonics an operation visits: those of the current setting that the
// series has.
int span_of(const c_vector_field_fourier& s) { return std::min(n_fourier, s.n); }
int span_of(const c_vector_field_fourier& a, const c_vector_field_fourier& b) {
  return std::min(span_of(a), b.n);
}

struct local_series {
  c_vector_field_fourier s;
  local_series() { alloc_c_vector_field_fourier(s); }
  ~local_series() { kill_c_vector_field_fourier(s); }
  local_series(const local_series&) = delete;
  local_series& operator=(const local_series&) = delete;
};

}  // namespace

void alloc_c_vector_field_fourier(c_vector_field_fourier& s, int m) {
  // Series a previous allocation holds would be lost to the engine.
  if (!s.f.empty()) kill_c_vector_field_fourier(s);
  s.n = n_fourier;
  s.f.assign(static_cast<std::size_t>(2 * s.n + 1), c_vector_field{});
  for (c_vector_field& h : s.f) {
    h.n = m;
    alloc_c_vector_field(h);
  }
}

void kill_c_vector_field_fourier(c_vector_field_fourier& s) {
  for (c_vector_field& h : s.f) kill_c_vector_field(h);
  s.n = 0;
  s.f.clear();
}

void c_identityequalvecfourier(c_vector_field_fourier& s, int i) {
  if (!c_dabnew::c_stable_da) return;
  if (i != 0) vok_stop(record_io::list_directed_line({"c_IdentityEQUALVECfourier"}));
  for (c_vector_field& h : s.f) c_identityequalvec(h, 0);
}

void equal_c_vector_field_fourier(c_vector_field_fourier& s2, const c_vector_field_fourier& s1) {
  const int n = span_of(s1, s2);
  for (int k = -n; k <= n; ++k) c_equalvec(s2.at(k), s1.at(k));
  s2.n = s1.n;
}

void add_vector_field_fourier(const c_vector_field_fourier& s1, const c_vector_field_fourier& s2,
                              c_vector_field_fourier& s3, const cplx* c) {
  local_series t;
  const int n = span_of(s1, s2);
  for (int k = -n; k <= n; ++k)
    c_equalvec(t.s.at(k), c != nullptr ? c_add_vf(s1.at(k), complex_mul_vec(*c, s2.at(k))) : c_add_vf(s1.at(k), s2.at(k)));
  equal_c_vector_field_fourier(s3, t.s);
}

void mulc_vector_field_fourier(const c_vector_field_fourier& s1, cplx c, c_vector_field_fourier& s2) {
  local_series t;
  const int n = span_of(s1);
  for (int k = -n; k <= n; ++k) c_equalvec(t.s.at(k), complex_mul_vec(c, s1.at(k)));
  equal_c_vector_field_fourier(s2, t.s);
}

void bra_vector_field_fourier(const c_vector_field_fourier& s1, const c_vector_field_fourier& s2,
                              c_vector_field_fourier& s3) {
  local_series t;
  const int n = span_of(s1, s2);
  for (int i = -n; i <= n; ++i)
    for (int j = -n; j <= n; ++j)
      if (std::abs(i + j) <= n) c_equalvec(t.s.at(i + j), c_add_vf(t.s.at(i + j), liebra(s1.at(i), s2.at(j))));
  equal_c_vector_field_fourier(s3, t.s);
}

void ddt_vector_field_fourier(const c_vector_field_fourier& s1, c_vector_field_fourier& s2) {
  c_identityequalvec(s2.at(0), 0);
  const int n = span_of(s1, s2);
  for (int k = 1; k <= n; ++k) {
    c_equalvec(s2.at(k), complex_mul_vec(cplx(0.0, k), s1.at(k)));
    c_equalvec(s2.at(-k), complex_mul_vec(-cplx(0.0, k), s1.at(-k)));
  }
}

void c_evaluate_vector_field_fourier(const c_vector_field_fourier& s, double theta, c_vector_field& f) {
  c_identityequalvec(f, 0);
  const int n = span_of(s);
  for (int k = -n; k <= n; ++k)
    c_equalvec(f, c_add_vf(f, complex_mul_vec(std::exp(cplx(0.0, k * theta)), s.at(k))));
}

void transform_vector_field_fourier_by_map(const c_vector_field_fourier& s1, c_vector_field_fourier& s2,
                                           const c_damap& m) {
  if (!c_dabnew::c_stable_da) return;
  const int n = span_of(s1, s2);
  for (int k = -n; k <= n; ++k) c_equalvec(s2.at(k), transform_vector_field_by_map(s1.at(k), m));
}

void c_clean_vector_field_fourier(const c_vector_field_fourier& s1, c_vector_field_fourier& s2, double prec) {
  const int n = span_of(s1, s2);
  for (int k = -n; k <= n; ++k) {
    for (int j = 1; j <= nd2; ++j)
      c_clean_taylor(s1.at(k).v[static_cast<std::size_t>(j)], s2.at(k).v[static_cast<std::size_t>(j)], prec);
    for (std::size_t j = 0; j < 4; ++j) c_clean_taylor(s1.at(k).q.x[j], s2.at(k).q.x[j], prec);
  }
}

void print_vector_field_fourier(const c_vector_field_fourier& s, int mf) {
  const int n = span_of(s);
  record_io::write_record(mf, record_io::list_directed_line({0, "th mode"}));
  c_pri_vec(s.at(0), mf, std::nullopt, false);
  for (int k = 1; k <= n; ++k) {
    record_io::write_record(mf, record_io::list_directed_line({k, "th mode"}));
    c_pri_vec(s.at(k), mf, std::nullopt, false);
    c_pri_vec(s.at(-k), mf, std::nullopt, false);
  }
}

void print_poisson_bracket_fourier(const c_vector_field_fourier& s, int mf) {
  c_taylor h;
  c_allocda(h);
  auto put = [&](int k) {
    equal(h, cgetpb(&s.at(k)));
    if (definition::print77)
      c_dabnew::c_dapri77(h.i, mf);
    else
      c_dabnew::c_dapri(h.i, mf);
  };
  const int n = span_of(s);
  record_io::write_record(mf, record_io::list_directed_line({0, "th mode"}));
  put(0);
  for (int k = 1; k <= n; ++k) {
    record_io::write_record(mf, record_io::list_directed_line({k, "th mode"}));
    put(k);
    put(-k);
  }
  c_killda(h);
}

}  // namespace vok::c_tpsa
