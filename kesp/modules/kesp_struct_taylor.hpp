#pragma once
// Series held as explicit term lists: real and complex series in the six
// phase-space coordinates, and real series in two variables.
//
// A series' `term` list is indexed from 1 and is absent (`allocated` false)
// until it is sized; an absent list and a list of 0 terms are different
// states. The records copy by value: a copy duplicates the terms.
// Exponents follow the 0-based phase-space order x, px, y, py, z, pz.

#include <array>
#include <complex>

#include "sim_utils/misc/re_allocate_mod.hpp"

namespace kesp {

struct taylor_term_struct {
  double coef = 0;
  std::array<int, 6> exponent{};
  friend bool operator==(const taylor_term_struct&, const taylor_term_struct&) = default;
};

struct taylor_struct {
  double ref = 0;
  sim_utils::bounded_array<taylor_term_struct> term;
  friend bool operator==(const taylor_struct&, const taylor_struct&);  // eq_taylor
};

struct em_taylor_term_struct {
  double coef = 0;
  std::array<int, 2> exponent{};
  friend bool operator==(const em_taylor_term_struct&, const em_taylor_term_struct&) = default;
};

struct em_taylor_struct {
  double ref = 0;
  sim_utils::bounded_array<em_taylor_term_struct> term;
  friend bool operator==(const em_taylor_struct&, const em_taylor_struct&);  // eq_em_taylor
};

struct complex_taylor_term_struct {
  std::complex<double> coef;
  std::array<int, 6> exponent{};
  friend bool operator==(const complex_taylor_term_struct&, const complex_taylor_term_struct&) = default;
};

struct complex_taylor_struct {
  std::complex<double> ref;
  sim_utils::bounded_array<complex_taylor_term_struct> term;
  friend bool operator==(const complex_taylor_struct&, const complex_taylor_struct&);  // eq_complex_taylor
};

}  // namespace kesp
