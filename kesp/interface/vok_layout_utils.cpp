// Integration steps, the classic flat file and the verbosity of the Taylor
// tracking library for a lattice's layouts.

#include <array>
#include <optional>
#include <string_view>

#include "kesp/interface/vok_layout_mod.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/layouts/madx_vok_module.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_fitting_resplit.hpp"
#include "vok/layouts/mad_like.hpp"

namespace kesp {

void vok_calculate_tracking_step_size(vok::layout& layout, double kl_max, std::optional<double> ds_max,
                                      std::optional<double>, double sextupole_factor, double bend_factor,
                                      std::optional<bool> large_limits, const std::array<int, 2>* limits,
                                      const std::array<int, 2>* limits_wiggler) {
  vok::s_fitting::resplit_cutting = (ds_max && *ds_max > 0) ? 2 : 0;
  // The pair chosen here is the one used when the caller gives none.
  const std::array<int, 2> chosen = large_limits.value_or(false) ? std::array<int, 2>{10000, 10001}
                                                                 : std::array<int, 2>{4, 18};
  vok_print_quiet quiet(14);
  vok::thin_lens_resplit(layout, kl_max, std::nullopt, limits ? limits : &chosen, limits_wiggler,
                                            ds_max, bend_factor, sextupole_factor);
}

void vok_layouts_resplit(double thin_factor, std::optional<double> ds_max, std::optional<double>,
                         std::optional<double> bend_factor, std::optional<double> sextupole_factor,
                         std::optional<bool> even, const std::array<int, 2>* limits,
                         const std::array<int, 2>* limits_wiggler) {
  if (!vok::madx_vok_module::m_u || !vok::madx_vok_module::m_u->start) return;
  vok_print_quiet quiet(14);
  vok::layout& first = *vok::madx_vok_module::m_u->start;
  vok::thin_lens_restart(first, nullptr, std::nullopt, true);
  vok::thin_lens_resplit(first, thin_factor, even, limits, limits_wiggler, ds_max, bend_factor,
                                            sextupole_factor, nullptr, std::nullopt, true);
}

void write_vok_flat_file_lattice(std::string_view file_name, const branch_struct& branch) {
  vok::madx_keywords::print_complex_single_structure(*branch.vok.m_t_layout, file_name);
}

void set_vok_verbose(bool on) { vok::c_tpsa::c_verbose = on; }

}  // namespace kesp
