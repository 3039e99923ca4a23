#pragma once
// Helpers shared by the envelope routines: every term c x^e of a series, the
// degree of an exponent array over a range of variables, and work block
// matrices.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"

namespace vok::c_tpsa::terms {

// Calls keep(c, e) for every term c x^e of s (e of nv entries).
template <class F>
void for_terms(const c_taylor& s, F&& keep) {
  std::array<int, 100> e{};
  std::span<int> ev(e);
  cplx c{0.0, 0.0};
  int k = 1;
  c_cycle(s, k, &c, &ev);
  while (k != 0) {
    keep(c, std::span<const int>(e.data(), static_cast<std::size_t>(nv)));
    c_cycle(s, k, &c, &ev);
  }
}

// Sum of the exponents of e over the variables lo..hi other than skip.
inline int degree(std::span<const int> e, int lo, int hi, int skip = 0) {
  int d = 0;
  for (int v = lo; v <= hi; ++v)
    if (v != skip) d += e[static_cast<std::size_t>(v - 1)];
  return d;
}

// Work block matrix with its own storage, released on every path out.
struct work_block {
  std::vector<c_taylor> s;
  block_matrix m;
  work_block(int rows, int cols)
      : s(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)), m(s.data(), rows, cols) {
    alloc_33t(m);
  }
  ~work_block() { kill_33t(m); }
  work_block(const work_block&) = delete;
  work_block& operator=(const work_block&) = delete;
};

}  // namespace vok::c_tpsa::terms
