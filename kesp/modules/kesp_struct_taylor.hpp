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
};

struct taylor_struct {
  double ref = 0;
  sim_utils::bounded_array<taylor_term_struct> term;
};

struct em_taylor_term_struct {
  double coef = 0;
  std::array<int, 2> exponent{};
};

struct em_taylor_struct {
  double ref = 0;
  sim_utils::bounded_array<em_taylor_term_struct> term;
};

struct complex_taylor_term_struct {
  std::complex<double> coef;
  std::array<int, 6> exponent{};
};

struct complex_taylor_struct {
  std::complex<double> ref;
  sim_utils::bounded_array<complex_taylor_term_struct> term;
};

}  // namespace kesp
