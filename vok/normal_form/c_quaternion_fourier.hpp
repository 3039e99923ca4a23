#pragma once

// Two-angle Fourier series of complex unit quaternions: a one-turn spin
// rotation that depends on the orbital phases, its samples and its
// normalisation step by step.

#include <array>
#include <complex>
#include <optional>
#include <vector>

#include "vok/taylor/tpsa_quaternion.hpp"

namespace vok::c_tpsa {

// A 2-D array with index ranges lo..hi in each direction (the series range
// -nh..nh and the sample range 0..ns share it).
template <class T>
struct offset_array {
  int lo1 = 0, hi1 = -1, lo2 = 0, hi2 = -1;
  std::vector<T> a;
  void resize(int l1, int h1, int l2, int h2, const T& v = T{}) {
    lo1 = l1;
    hi1 = h1;
    lo2 = l2;
    hi2 = h2;
    a.assign(static_cast<std::size_t>(std::max(h1 - l1 + 1, 0) * std::max(h2 - l2 + 1, 0)), v);
  }
  T& operator()(int i, int j) { return a[index(i, j)]; }
  const T& operator()(int i, int j) const { return a[index(i, j)]; }
  std::size_t index(int i, int j) const {
    return static_cast<std::size_t>((i - lo1) * (hi2 - lo2 + 1) + (j - lo2));
  }
};

using cq_series = offset_array<tpsa::complex_quaternion>;

struct grid_record {
  int n = 0;
  std::array<double, 6> r1{};
  std::complex<double> c{};
  std::array<double, 6> r2{};
};

struct c_quaternion_fourier {
  cq_series q_sample, q_a, q_b, q_m;
  offset_array<int> grid_n1, grid_n2;
  offset_array<double> grid_r;
  std::vector<std::array<std::complex<double>, 2>> grid_c;
  offset_array<grid_record> grid_rec;
  std::vector<std::array<double, 6>> x_sample;  // [k], k = 0..n_turns
  std::vector<offset_array<double>> x_coef;     // [r - 1](i, j)
  std::vector<std::array<double, 6>> grid_x;
  std::array<double, 2> dphi{}, mu{};
  std::array<double, 6> unused{};
  std::array<int, 2> ns{}, nh{};
  int n_turns = 0;
  int tag = 0;
  int ns_total = 0;
  bool on_grid = true;
};

void alloc_c_quaternion_fourier(c_quaternion_fourier& f, int t);
void fourier_c_quaternion(const c_quaternion_fourier& f, const cq_series& s, cq_series& c);
// k: the turn (turn mode) or the grid point k[0], k[1].
void evaluate_fourier_c_quaternion(const c_quaternion_fourier& f, const cq_series& c, tpsa::complex_quaternion& q,
                                   const std::optional<std::array<double, 2>>& phi, std::array<int, 2> k);
void mul_fourier_c_quaternion(const c_quaternion_fourier& f, const cq_series& c1, const cq_series& c2, cq_series& c3);
void inv_fourier_c_quaternion(const c_quaternion_fourier& f, const cq_series& c, cq_series& c_inv);
void unit_fourier_c_quaternion(const c_quaternion_fourier& f, const cq_series& c, cq_series& c_unit);
void phase_advance_fourier_c_quaternion(const c_quaternion_fourier& f, const cq_series& c, cq_series& c_shift,
                                        const std::optional<std::array<double, 2>>& phi = std::nullopt);
void constant_mul_fourier_c_quaternion(c_quaternion_fourier& f, const tpsa::complex_quaternion& q);
void constant_simil_fourier_c_quaternion(c_quaternion_fourier& f, const tpsa::complex_quaternion& q);
void c_linear_quaternion_fourier(const tpsa::complex_quaternion& m, tpsa::complex_quaternion& m_out,
                                 tpsa::complex_quaternion& a);
void normal_fourier_c_quaternion(c_quaternion_fourier& f);
void x_fourier_c_quaternion(c_quaternion_fourier& f);
void x_evaluate_fourier_c_quaternion(const c_quaternion_fourier& f, const std::array<double, 2>& phi,
                                     std::array<double, 6>& x);
void print_fourier(const c_quaternion_fourier& f, const cq_series& c, int mf = 6);
void fourier_c_quaternion_test(const c_quaternion_fourier& f, const cq_series& s, cq_series& c);
void fourier_c_quaternion_test_plot(const c_quaternion_fourier& f);

}  // namespace vok::c_tpsa
