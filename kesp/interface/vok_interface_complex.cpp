// Complex series of the Taylor tracking library as kesp complex series.

#include <climits>
#include <complex>

#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/interface/vok_normal.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_conversions.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/taylor/tpsa_universal.hpp"

namespace kesp {

namespace {

using cplx = std::complex<double>;

// Key of term i of a sorted list, INT_MAX once the list is used up.
int key_at(const taylor_struct& t, int i) {
  return i <= t.term.size() ? taylor_exponent_index(t.term(i).exponent) : INT_MAX;
}

// One part alone: its terms in their own order, the other part 0.
void copy_one_part(const taylor_struct& part, bool imaginary, complex_taylor_struct& out) {
  const int n = part.term.size();
  init_complex_taylor_series(out, n);
  out.ref = imaginary ? cplx(0, part.ref) : cplx(part.ref, 0);
  for (int i = 1; i <= n; ++i) {
    const taylor_term_struct& t = part.term(i);
    out.term(i).coef = imaginary ? cplx(0, t.coef) : cplx(t.coef, 0);
    out.term(i).exponent = t.exponent;
  }
}

}  // namespace

void form_complex_taylor(const taylor_struct& re_taylor, const taylor_struct& im_taylor,
                         complex_taylor_struct& complex_taylor) {
  const int nr = re_taylor.term.size();
  const int ni = im_taylor.term.size();
  if (nr == 0 && ni == 0) {
    init_complex_taylor_series(complex_taylor, 0);
    return;
  }
  if (nr == 0) return copy_one_part(im_taylor, true, complex_taylor);
  if (ni == 0) return copy_one_part(re_taylor, false, complex_taylor);

  taylor_struct re, im;
  sort_taylor_terms(re_taylor, re);
  sort_taylor_terms(im_taylor, im);
  // The same merge walk counts and then fills; a used-up list has the
  // largest key, so the other list is drained to its end.
  const auto walk = [&](auto&& emit) {
    int ir = 1, ii = 1, n = 0;
    while (ir <= re.term.size() || ii <= im.term.size()) {
      const int kr = key_at(re, ir), ki = key_at(im, ii);
      ++n;
      if (kr == ki) {
        emit(n, cplx(re.term(ir).coef, im.term(ii).coef), re.term(ir).exponent);
        ++ir;
        ++ii;
      } else if (kr < ki) {
        emit(n, cplx(re.term(ir).coef, 0), re.term(ir).exponent);
        ++ir;
      } else {
        emit(n, cplx(0, im.term(ii).coef), im.term(ii).exponent);
        ++ii;
      }
    }
    return n;
  };
  const int n = walk([](int, cplx, const std::array<int, 6>&) {});
  init_complex_taylor_series(complex_taylor, n);
  complex_taylor.ref = cplx(re_taylor.ref, im_taylor.ref);
  walk([&](int k, cplx c, const std::array<int, 6>& e) {
    complex_taylor.term(k).coef = c;
    complex_taylor.term(k).exponent = e;
  });
}

void complex_taylor_equal_c_taylor(complex_taylor_struct& complex_taylor, const vok::c_tpsa::c_taylor& c_taylor) {
  namespace ct = vok::complex_taylor;
  namespace tp = vok::tpsa;
  ct::complextaylor pair;
  ct::alloccomplex(pair);
  vok::c_tpsa::equalc_ct_c(pair, c_taylor);
  tp::universal_taylor ur, ui;
  tp::null_uni(ur, 0);
  tp::null_uni(ui, 0);
  tp::fill_uni(ur, pair.r);
  tp::fill_uni(ui, pair.i);
  taylor_struct re, im;
  universal_to_kesp_taylor(ur, re);
  universal_to_kesp_taylor(ui, im);
  form_complex_taylor(re, im, complex_taylor);
  ct::killcomplex(pair);
  tp::null_uni(ur, -1);
  tp::null_uni(ui, -1);
}

void complex_taylors_equal_c_taylors(std::span<complex_taylor_struct> complex_taylor,
                                     std::span<const vok::c_tpsa::c_taylor> c_taylor) {
  for (std::size_t i = 0; i < c_taylor.size(); ++i) complex_taylor_equal_c_taylor(complex_taylor[i], c_taylor[i]);
}

}  // namespace kesp
