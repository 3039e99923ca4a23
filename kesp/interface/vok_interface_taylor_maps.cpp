// kesp maps to vok maps and back with the longitudinal coordinate change,
// on the output side only or on both sides about reference orbits.

#include <algorithm>
#include <vector>

#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/interface/vok_interface_taylor_work.hpp"
#include "vok/layouts/vok_multiparticle_units.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace kesp {

namespace vp = vok::polymorphic_taylor;
namespace tl = vok::tpsalie;
namespace vm = vok::vok_multiparticle;
using namespace vok_taylor_work;

namespace {

// The variables 1..6 of the identity with constant parts r (a scratch result).
std::array<real_8, 6> variables_about(const tl::damap& id, const std::array<double, 6>& r) {
  return vok::tree_element_module::daddsco(std::span<const vok::tpsa::taylor>(id.component).subspan(1, 6), r);
}

double constant_part(const real_8& y) {
  static constexpr std::array<int, 6> zero{};
  return vp::getint(y, zero);
}

}  // namespace

void taylor_kesp_to_vok(std::span<const taylor_struct, 6> kesp_taylor, double beta0, std::span<real_8, 6> vok_taylor) {
  const double ib = 1 / beta0;
  real_8s<6> w;
  real_8_equal_kesp_taylor(w.v, kesp_taylor);
  for (std::size_t k = 0; k < 6; ++k) vp::equal(vok_taylor[k], w[k]);
  vp::equal(vok_taylor[4], pt_of_pz(w[5], ib));
  vp::equal(vok_taylor[5], time_of_z(w[4], vok_taylor[4], w[5], ib));
}

void taylor_vok_to_kesp(std::span<const real_8, 6> vok_taylor, double beta0, std::span<taylor_struct, 6> kesp_taylor) {
  const double ib = 1 / beta0;
  real_8s<6> w;
  for (std::size_t k = 0; k < 4; ++k) vp::equal(w[k], vok_taylor[k]);
  vp::equal(w[5], pz_of_pt(vok_taylor[4], ib));
  vp::equal(w[4], z_of_time(vok_taylor[5], w[5], vok_taylor[4], ib));
  kesp_taylor_equal_real_8(kesp_taylor, w.v);
}

void taylor_to_real_8(std::span<const taylor_struct, 6> kesp_taylor, double beta0, double beta1,
                      std::span<real_8, 6> y8, std::array<double, 6>* ref_orb_in,
                      std::array<double, 6>* ref_orb_out) {
  std::array<double, 6> ref_vok{};
  for (std::size_t k = 0; k < 6; ++k) ref_vok[k] = kesp_taylor[k].ref;
  vm::convert_kesp_to_vokar(ref_vok, beta0, true);

  real_8s<6> start_orb, diff_orb, out;
  damap_work id;
  tl::identityequalmap(id.m, 1);
  {
    const std::array<real_8, 6> v = variables_about(id.m, ref_vok);
    for (std::size_t k = 0; k < 6; ++k) vp::equal(start_orb[k], v[k]);
  }
  if (ref_orb_in != nullptr) *ref_orb_in = ref_vok;
  vm::convert_vok_to_kespap(start_orb.v, beta0, true);
  for (std::size_t k = 0; k < 6; ++k) vp::equal(diff_orb[k], start_orb[k] - kesp_taylor[k].ref);

  int m = 0;
  for (const taylor_struct& c : kesp_taylor) {
    if (!c.term.allocated) continue;
    for (const taylor_term_struct& t : c.term.v) m = std::max(m, *std::max_element(t.exponent.begin(), t.exponent.end()));
  }
  // Every power of every deviation once: p[e * 6 + k] = diff_orb(k)^e.
  std::vector<real_8> p(static_cast<std::size_t>(m + 1) * 6);
  for (real_8& x : p) vp::a_opt(x);
  for (std::size_t k = 0; k < 6; ++k) {
    vp::dequaldacon(p[k], 1.0);
    for (int e = 1; e <= m; ++e)
      vp::equal(p[static_cast<std::size_t>(e) * 6 + k], p[static_cast<std::size_t>(e - 1) * 6 + k] * diff_orb[k]);
  }
  auto power = [&p](int e, std::size_t k) -> const real_8& { return p[static_cast<std::size_t>(e) * 6 + k]; };

  for (std::size_t k = 0; k < 6; ++k) {
    vp::dequaldacon(out[k], 0.0);
    if (!kesp_taylor[k].term.allocated) continue;
    for (const taylor_term_struct& t : kesp_taylor[k].term.v) {
      const std::array<int, 6>& e = t.exponent;
      vp::equal(out[k], out[k] + t.coef * power(e[0], 0) * power(e[1], 1) * power(e[2], 2) * power(e[3], 3) *
                                     power(e[4], 4) * power(e[5], 5));
    }
  }
  for (real_8& x : p) vp::k_opt(x);

  vm::convert_kesp_to_vokap(out.v, beta1, true);
  if (ref_orb_out != nullptr) {
    for (std::size_t k = 0; k < 6; ++k) {
      (*ref_orb_out)[k] = constant_part(out[k]);
      vp::equal(out[k], out[k] - (*ref_orb_out)[k]);
    }
  }
  for (std::size_t k = 0; k < 6; ++k) vp::equal(y8[k], out[k]);
}

void real_8_to_taylor(std::span<const real_8> y8, double beta0, double beta1, std::span<taylor_struct, 6> kesp_taylor) {
  const double ib0 = 1 / beta0, ib1 = 1 / beta1;
  damap_work bm, id, si;
  real_8s<6> rr, ss;
  std::array<double, 6> fix0{}, ref{};

  vp::mapreal_8(bm.m, y8.first(6));
  tl::dpekmap(fix0, bm.m);
  tl::identityequalmap(id.m, 1);
  for (std::size_t k = 0; k < 6; ++k) ref[k] = kesp_taylor[k].ref;
  {
    const std::array<real_8, 6> v = variables_about(id.m, ref);
    for (std::size_t k = 0; k < 6; ++k) vp::equal(rr[k], v[k]);
  }
  // Entrance: kesp about ref into vok.
  for (std::size_t k = 0; k < 4; ++k) vp::equal(ss[k], rr[k]);
  vp::equal(ss[4], pt_of_pz(rr[5], ib0));
  vp::equal(ss[5], time_of_z(rr[4], ss[4], rr[5], ib0));
  vp::mapreal_8(si.m, ss.v);

  tl::equalmap(bm.m, tl::concat(bm.m, si.m));
  tl::dpokmap(bm.m, fix0);

  // Exit: vok back into kesp.
  vp::real_8map(rr.v, bm.m);
  for (std::size_t k = 0; k < 4; ++k) vp::equal(ss[k], rr[k]);
  vp::equal(ss[5], pz_of_pt(rr[4], ib1));
  vp::equal(ss[4], z_of_time(rr[5], ss[5], rr[4], ib1));
  kesp_taylor_equal_real_8(kesp_taylor, ss.v);
}

}  // namespace kesp
