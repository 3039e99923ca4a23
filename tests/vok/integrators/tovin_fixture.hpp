#pragma once
// A kind-58 field map with its own chart and length on either number type,
// built with the sizes asked for (the construction switches put back).

#include <array>
#include <type_traits>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"

namespace tovin_test {

template <class T>
struct field_map {
  vok::magnet_chart p;
  double beta0 = 1;
  double charge = 1;
  int dir = 1;
  T l{};
  vok::tovin_g<T> el;

  field_map(int n, int m, double length = 1, double p0c = 1) {
    p.beta0 = &beta0;
    p.charge = &charge;
    p.dir = &dir;
    p.p0c = p0c;
    p.ld = length;
    dkd2_test::ready(l, length);
    const int n0 = vok::s_def_kind::n_tovin, m0 = vok::s_def_kind::m_tovin;
    vok::s_def_kind::n_tovin = n;
    vok::s_def_kind::m_tovin = m;
    el.p = &p;
    el.l = &l;
    if constexpr (std::is_same_v<T, double>) {
      vok::s_def_kind::zero_tovinr(el, 0);
      vok::s_def_kind::alloc_tovin_tables(el);
      vok::s_def_kind::pointers_tovinr(el);
    } else {
      vok::s_def_kind::zero_tovinp(el, 0);
      vok::s_def_kind::alloc_tovin_tables(el);
      vok::s_def_kind::pointers_tovinp(el);
    }
    vok::s_def_kind::n_tovin = n0;
    vok::s_def_kind::m_tovin = m0;
  }
  ~field_map() {
    if constexpr (std::is_same_v<T, double>) vok::s_def_kind::zero_tovinr(el, -1);
    else vok::s_def_kind::zero_tovinp(el, -1);
    dkd2_test::release(l);
  }
  field_map(const field_map&) = delete;
  field_map& operator=(const field_map&) = delete;
};

}  // namespace tovin_test
