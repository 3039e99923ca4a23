// Map sums and differences as vok series, constant removal, and the
// generating function of a map for symplectic-map tracking.

#include <string>
#include <vector>

#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/interface/vok_interface_taylor_work.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "vok/taylor/tpsalie_analysis_genfield.hpp"

namespace kesp {

namespace vp = vok::polymorphic_taylor;
namespace ta = vok::tpsalie_analysis;
using namespace vok_taylor_work;

namespace {

// The packages are started at the kesp order if nothing started them yet.
void start_packages_if_needed() {
  if (!series_packages_in_force()) set_vok(std::nullopt, std::nullopt, kesp_com.taylor_order);
}

template <class Op>
std::vector<taylor_struct> combine(std::span<const taylor_struct> taylor1, std::span<const taylor_struct> taylor2,
                                   Op op) {
  std::vector<taylor_struct> result(taylor1.size());
  start_packages_if_needed();
  std::vector<real_8> a(taylor1.size()), b(taylor1.size()), c(taylor1.size());
  for (std::size_t k = 0; k < taylor1.size(); ++k) vp::a_opt(a[k], &b[k], &c[k]);
  real_8_equal_kesp_taylor(a, taylor1);
  real_8_equal_kesp_taylor(b, taylor2);
  for (std::size_t k = 0; k < taylor1.size(); ++k) vp::equal(c[k], op(a[k], b[k]));
  kesp_taylor_equal_real_8(result, c);
  for (std::size_t k = 0; k < taylor1.size(); ++k) vp::k_opt(a[k], &b[k], &c[k]);
  return result;
}

int order_of(const taylor_term_struct& t) {
  int order = 0;
  for (int e : t.exponent) order += e;
  return order;
}

}  // namespace

std::vector<taylor_struct> taylor_plus_taylor(std::span<const taylor_struct> taylor1,
                                              std::span<const taylor_struct> taylor2) {
  return combine(taylor1, taylor2, [](const real_8& a, const real_8& b) { return a + b; });
}

std::vector<taylor_struct> taylor_minus_taylor(std::span<const taylor_struct> taylor1,
                                               std::span<const taylor_struct> taylor2) {
  return combine(taylor1, taylor2, [](const real_8& a, const real_8& b) { return a - b; });
}

void remove_constant_taylor(std::span<const taylor_struct> taylor_in, std::span<taylor_struct> taylor_out,
                            std::span<double> c0, bool remove_higher_order_terms) {
  std::fill(c0.begin(), c0.end(), 0.0);
  const int max_order = vok_com.order_in_force;
  auto kept = [&](const taylor_term_struct& t) {
    const int order = order_of(t);
    return order > 0 && !(remove_higher_order_terms && order > max_order);
  };
  for (std::size_t k = 0; k < taylor_in.size(); ++k) {
    const taylor_struct& in = taylor_in[k];
    if (!in.term.allocated) continue;
    int n = 0;
    for (const taylor_term_struct& t : in.term.v) {
      if (order_of(t) == 0) c0[k] = t.coef;
      if (kept(t)) ++n;
    }
    // The input may be the output: copy the kept terms first.
    std::vector<taylor_term_struct> terms;
    terms.reserve(static_cast<std::size_t>(n));
    for (const taylor_term_struct& t : in.term.v)
      if (kept(t)) terms.push_back(t);
    taylor_struct& out = taylor_out[k];
    init_taylor_series(out, n, true);
    std::copy(terms.begin(), terms.end(), out.term.v.begin());
  }
}

void taylor_to_genfield(const std::array<taylor_struct, 6>& taylor, vok::genfield*& genfield,
                        std::array<double, 6>& c0) {
  std::array<taylor_struct, 6> local;
  start_packages_if_needed();
  if (vok_com.order_in_force == 0) {
    // Without a reference energy set_vok starts no series package.
    sim_utils::out_io(sim_utils::s_error, "taylor_to_genfield",
                      "THE TAYLOR PACKAGES OF VOK ARE NOT STARTED: NO GENERATING FUNCTION.");
    c0.fill(0.0);
    return;
  }
  remove_constant_taylor(taylor, local, c0, true);
  if (genfield == nullptr)
    genfield = new vok::genfield;
  else
    ta::killgen(*genfield);
  ta::allocgen(*genfield);
  damap_work m;
  real_8s<6> y;
  real_8_equal_kesp_taylor(y.v, local);
  vp::mapreal_8(m.m, y.v);
  ta::equalgenmap(*genfield, m.m);
  kill_taylor(local);
}

}  // namespace kesp
