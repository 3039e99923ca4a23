// Series exchange between kesp taylor_struct and vok series, through the
// exchange form universal_taylor (filled and emptied within each call).

#include <cstdint>
#include <vector>

#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "numerical/indexx.hpp"

namespace kesp {

namespace vt = vok::tpsa;
namespace vp = vok::polymorphic_taylor;

namespace {

constexpr int n_var = 6;

// Empties the record on every path out of a conversion.
struct uni_work {
  vt::universal_taylor u;
  uni_work() { vt::null_uni(u, 0); }
  ~uni_work() { vt::null_uni(u, -1); }
  uni_work(const uni_work&) = delete;
  uni_work& operator=(const uni_work&) = delete;
};

int n_terms(const vt::universal_taylor& u) { return u.present() ? *u.n : 0; }

// Every kesp term, also those of coefficient 0.
void fill_from_kesp(vt::universal_taylor& u, const taylor_struct& kesp_taylor) {
  const int n = kesp_taylor.term.allocated ? kesp_taylor.term.size() : 0;
  vt::alloc_u(u, n, n_var);
  for (int i = 1; i <= n; ++i) {
    const taylor_term_struct& t = kesp_taylor.term(kesp_taylor.term.lbound() + i - 1);
    u.c(i) = t.coef;
    for (int k = 1; k <= n_var; ++k) u.j(i, k) = t.exponent[static_cast<std::size_t>(k - 1)];
  }
}

}  // namespace

void universal_to_kesp_taylor(const vt::universal_taylor& u, taylor_struct& kesp_taylor) {
  const int n = n_terms(u);
  int count = 0;
  for (int i = 1; i <= n; ++i)
    if (u.c(i) != 0) ++count;
  // Reused when the size holds; keep_old_terms keeps `ref`, every term is overwritten below.
  init_taylor_series(kesp_taylor, count, true);
  const int nv = u.present() ? *u.nv : 0;
  int at = kesp_taylor.term.lbound();
  for (int i = 1; i <= n; ++i) {
    if (u.c(i) == 0) continue;
    taylor_term_struct& t = kesp_taylor.term(at++);
    t.coef = u.c(i);
    for (int k = 1; k <= n_var; ++k) t.exponent[static_cast<std::size_t>(k - 1)] = k <= nv ? u.j(i, k) : 0;
  }
}

void kesp_taylor_equal_vok_taylor(taylor_struct& kesp_taylor, const vt::taylor& vok_taylor) {
  uni_work w;
  vt::fill_uni(w.u, vok_taylor);
  universal_to_kesp_taylor(w.u, kesp_taylor);
}

void kesp_taylors_equal_vok_taylors(std::span<taylor_struct> kesp_taylor, std::span<const vt::taylor> vok_taylor) {
  for (std::size_t i = 0; i < vok_taylor.size(); ++i) kesp_taylor_equal_vok_taylor(kesp_taylor[i], vok_taylor[i]);
}

void kesp_taylor_equal_real_8(std::span<taylor_struct> kesp_taylor, std::span<const vp::real_8> y8) {
  for (std::size_t i = 0; i < y8.size(); ++i) {
    uni_work w;
    // A series that came out constant is a plain real: its value is the
    // one term (the engine vector of a real may be stale or absent).
    if (y8[i].kind == 2)
      vt::fill_uni(w.u, y8[i].t);
    else
      vp::univreal_8(w.u, y8[i]);
    universal_to_kesp_taylor(w.u, kesp_taylor[i]);
  }
}

void vok_taylor_equal_kesp_taylor(vt::taylor& vok_taylor, const taylor_struct& kesp_taylor) {
  uni_work w;
  fill_from_kesp(w.u, kesp_taylor);
  vt::refill_uni(vok_taylor, w.u);
}

void real_8_equal_kesp_taylor(std::span<vp::real_8> y8, std::span<const taylor_struct> kesp_taylor) {
  for (vp::real_8& y : y8) {
    vp::k_opt(y);
    vp::a_opt(y);
  }
  for (std::size_t i = 0; i < kesp_taylor.size(); ++i) {
    uni_work w;
    fill_from_kesp(w.u, kesp_taylor[i]);
    vp::real_8univ(y8[i], w.u);
  }
}

void universal_equal_universal(vt::universal_taylor& u_out, const vt::universal_taylor& u_in) {
  if (u_out.present()) vt::null_uni(u_out, -1);
  if (!u_in.present()) return;
  vt::alloc_u(u_out, *u_in.n, *u_in.nv);
  u_out.c_ = u_in.c_;
  u_out.j_ = u_in.j_;
}

void sort_universal_terms(const vt::universal_taylor& ut_in, vt::universal_taylor& ut_sorted) {
  if (ut_sorted.present()) vt::null_uni(ut_sorted, -1);
  if (!ut_in.present()) return;
  const int n = *ut_in.n, nv = *ut_in.nv;
  vt::alloc_u(ut_sorted, n, nv);
  if (n <= 0) return;
  // Wrapping 32-bit arithmetic, as the key is defined.
  std::uint32_t pow_nv = 1;
  for (int k = 0; k < nv; ++k) pow_nv *= 10u;
  std::vector<int> key(static_cast<std::size_t>(n)), ix(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) {
    std::uint32_t order = 0, low = 0, digit = 1;
    for (int k = 1; k <= nv; ++k) {
      const auto e = static_cast<std::uint32_t>(ut_in.j(i, k));
      order += e;
      if (k < nv) low += e * digit;
      digit *= 10u;
    }
    key[static_cast<std::size_t>(i - 1)] = static_cast<std::int32_t>(order * pow_nv + low);
  }
  numerical::indexx_i4b(key, ix);
  for (int i = 1; i <= n; ++i) {
    const int from = ix[static_cast<std::size_t>(i - 1)];
    ut_sorted.c(i) = ut_in.c(from);
    for (int k = 1; k <= nv; ++k) ut_sorted.j(i, k) = ut_in.j(from, k);
  }
}

}  // namespace kesp
