// Small matrices whose entries are complex series.

#include <array>
#include <string>
#include <vector>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_text.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"
#include "vok/normal_form/c_tpsa_terms.hpp"

namespace vok::c_tpsa {

using terms::work_block;

void alloc_33t(block_matrix t) {
  for (int i = 1; i <= t.rows(); ++i)
    for (int j = 1; j <= t.cols(); ++j) c_allocda(t(i, j));
}

void kill_33t(block_matrix t) {
  for (int i = 1; i <= t.rows(); ++i)
    for (int j = 1; j <= t.cols(); ++j) c_killda(t(i, j));
}

void print_33t(block_matrix t, int mf, std::optional<double> prec) {
  for (int i = 1; i <= t.rows(); ++i)
    for (int j = 1; j <= t.cols(); ++j) {
      record_io::write_record(mf, record_io::list_directed_line({i, j}));
      c_pri(t(i, j), mf, prec);
    }
}

void copy_matrix_matrix(block_matrix a, block_matrix b) {
  for (int i = 1; i <= b.rows(); ++i)
    for (int j = 1; j <= b.cols(); ++j) equal(b(i, j), a(i, j));
}

void copy_damap_matrix(const c_damap& m, block_matrix a) {
  std::array<int, 4> e{};
  for (int i = 1; i <= 4; ++i)
    for (int k = 1; k <= 4; ++k) {
      e[static_cast<std::size_t>(k - 1)] = 1;
      equal(a(i, k), getintnd2(m.v[static_cast<std::size_t>(i)], e));
      e[static_cast<std::size_t>(k - 1)] = 0;
    }
}

void matmul_33(block_matrix a, block_matrix b, block_matrix c, double sc) {
  work_block w(a.rows(), b.cols());
  for (int i = 1; i <= a.rows(); ++i)
    for (int j = 1; j <= a.cols(); ++j)
      for (int k = 1; k <= b.cols(); ++k) equal(w.m(i, k), a(i, j) * b(j, k) + w.m(i, k));
  for (int i = 1; i <= c.rows(); ++i)
    for (int j = 1; j <= c.cols(); ++j) equal(c(i, j), cdmulsc(w.m(i, j), cplx{sc, 0.0}));
}

void matmult_33(block_matrix a, block_matrix b, const c_taylor& s) {
  for (int i = 1; i <= a.rows(); ++i)
    for (int j = 1; j <= a.cols(); ++j) equal(b(i, j), a(i, j) * s);
}

void matmulr_33(block_matrix a, block_matrix b, double r) {
  for (int i = 1; i <= a.rows(); ++i)
    for (int j = 1; j <= a.cols(); ++j) equal(b(i, j), cdmulsc(a(i, j), cplx{r, 0.0}));
}

void invert_22(block_matrix a, block_matrix ai) {
  work_block t(2, 2);
  work_block det(1, 1);
  c_taylor& d = det.m(1, 1);
  equal(d, a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1));
  equal(t.m(1, 1), a(2, 2) / d);
  equal(t.m(2, 2), a(1, 1) / d);
  equal(t.m(1, 2), cdmulsc(a(1, 2) / d, cplx{-1.0, 0.0}));
  equal(t.m(2, 1), cdmulsc(a(2, 1) / d, cplx{-1.0, 0.0}));
  copy_matrix_matrix(t.m, ai);
}

void dagger_22(block_matrix a, block_matrix ad) {
  work_block t(2, 2), at(2, 2);
  dequaldacon(t.m(1, 2), 1.0);
  dequaldacon(t.m(2, 1), -1.0);
  equal(at.m(1, 1), a(1, 1));
  equal(at.m(2, 2), a(2, 2));
  equal(at.m(1, 2), a(2, 1));
  equal(at.m(2, 1), a(1, 2));
  matmul_33(t.m, at.m, at.m);
  matmul_33(at.m, t.m, at.m, -1.0);
  copy_matrix_matrix(at.m, ad);
}

}  // namespace vok::c_tpsa
