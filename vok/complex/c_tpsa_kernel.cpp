// The normal form's monomial tests: kernel, resonances, the coasting plane
// and exponent-row measures.

#include "vok/complex/c_tpsa_kernel.hpp"

#include <algorithm>
#include <cstdlib>

#include "vok/da/c_dabnew.hpp"

namespace vok::c_tpsa {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Entry i (from 1); rows shorter than the planes read 0.
int at(std::span<const int> j, int i) { return i >= 1 && ux(i) <= j.size() ? j[ux(i - 1)] : 0; }

// Exponent j_k lowered for the life of the guard.
class lowered {
public:
  lowered(std::span<int> j, int k) : e_(k >= 1 && ux(k) <= j.size() ? &j[ux(k - 1)] : nullptr) {
    if (e_) --*e_;
  }
  ~lowered() {
    if (e_) ++*e_;
  }
  lowered(const lowered&) = delete;
  lowered& operator=(const lowered&) = delete;

private:
  int* e_;
};

// Calls f(p, D_p, j_{2p-1} + j_{2p}) over the planes 1..(n+1)/2 not coasting.
template <class F>
void planes(int n, std::span<const int> j, F f) {
  for (int p = 1; p <= (n + 1) / 2; ++p) {
    if (coast(2 * p - 1)) continue;
    const int a = at(j, 2 * p - 1), b = at(j, 2 * p);
    f(p, a - b, a + b);
  }
}

int spread(int n, std::span<const int> j) {
  int s = 0;
  planes(n, j, [&](int, int d, int) { s += std::abs(d); });
  return s;
}

// S+ and S- of resonance r.
void distances(int n, std::span<const int> j, int r, const res_orbit_table& res, int& plus, int& minus) {
  plus = minus = 0;
  planes(n, j, [&](int p, int d, int) {
    const int m = p <= 5 && r >= 1 && r <= 100 ? res[ux(p)][ux(r)] : 0;
    plus += std::abs(d + m);
    minus += std::abs(d - m);
  });
}

}  // namespace

bool coast(int i) { return ndpt != 0 && i > nd2t && i <= nd2 - 2 * rf; }

void check_kernel(int k, int n, std::span<int> j, bool& t) {
  const lowered shift(j, k);
  if (n <= 0) {
    t = false;
    return;
  }
  int s = 0, a = 0;
  planes(n, j, [&](int, int d, int sum) {
    s += std::abs(d);
    a += sum;
  });
  t = remove_tune_shift ? (s != 0 || a != 0) : s != 0;
}

void check_kernel_spin(int k, int n, std::span<const int> j, bool& t) {
  if (k % 2 != 0) {
    t = true;
    return;
  }
  t = n > 0 && spread(n, j) != 0;
}

void check_resonance(int k, int n, std::span<int> j, int r, const res_orbit_table& res_orbit, bool& t) {
  const lowered shift(j, k);
  if (n <= 0) {
    t = false;
    return;
  }
  int plus = 0, minus = 0;
  distances(n, j, r, res_orbit, plus, minus);
  t = plus != 0 && minus != 0;
}

void check_resonance_spin(int k, int n, std::span<const int> j, int r, const res_spin_table& res_spin,
                          const res_orbit_table& res_orbit, bool& t) {
  int plus = 0, minus = 0;
  if (n > 0) distances(n, j, r, res_orbit, plus, minus);
  const int s = r >= 1 && r <= 100 ? res_spin[ux(r)] : 0;
  if (k == 1) t = s > 0 ? minus != 0 : s < 0 ? plus != 0 : true;
  else if (k == 3) t = s > 0 ? plus != 0 : s < 0 ? minus != 0 : true;
  else t = s != 0 ? true : (plus != 0 && minus != 0);
}

int check_j(std::span<const int> j) {
  if (!c_dabnew::c_stable_da) return 0;
  for (std::size_t i = j.size(); i > ux(std::max(nv, 0)); --i)
    if (j[i - 1] != 0) return -static_cast<int>(i);
  return 0;
}

int check_harmonic_order(std::span<const int> j) {
  int s = 0;
  for (int i = 1; i <= nd2t; ++i) s += at(j, i);
  return s;
}

void c_identify_resonance(std::span<int> j, int& n, cplx& c) {
  for (int i = 1; i <= 2 * ndt && ux(i) <= j.size(); ++i) {
    int& e = j[ux(i - 1)];
    if (e == 0) continue;
    n = i % 2 != 0 ? i + 1 : i - 1;
    c = 1.0 / (n_cai * static_cast<double>(e));
    --e;
    return;
  }
}

}  // namespace vok::c_tpsa
