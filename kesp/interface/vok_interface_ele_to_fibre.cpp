// A kesp element turned into a vok fibre through a key record.

#include "kesp/interface/vok_interface_fibre.hpp"

#include <string>

#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace {

[[noreturn]] void not_available(const char* routine) {
  sim_utils::out_io(sim_utils::s_fatal, routine, std::string(routine) + ": not available in this build");
  sim_utils::err_exit();
}

}  // namespace

namespace kesp {

void ele_to_vok_magnetic_an_bn(const ele_struct&, const lat_param_struct&, vok_anbn&, vok_anbn&, int*) {
  not_available("ele_to_vok_magnetic_an_bn");
}

void ele_to_fibre(ele_struct&, vok::fibre*&, const lat_param_struct&, bool, std::optional<int>, std::optional<int>,
                  bool, const coord_struct*, std::optional<bool>, bool) {
  not_available("ele_to_fibre");
}

double vok_relative_charge(const lat_param_struct&, const coord_struct*) { not_available("vok_relative_charge"); }

void misalign_ele_to_fibre(const ele_struct&, bool, vok::fibre&) { not_available("misalign_ele_to_fibre"); }

void kesp_patch_parameters_to_vok(const vok::point3&, vok::basis3&) {
  not_available("kesp_patch_parameters_to_vok");
}

void apply_patch_to_vok_fibre(const ele_struct&) { not_available("apply_patch_to_vok_fibre"); }

std::string kind_name(const int*) { not_available("kind_name"); }

void type_vok_fibre(const vok::fibre*, bool, std::vector<std::string>*, int*) { not_available("type_vok_fibre"); }

void type_end_stuff(const std::vector<std::string>&, int, std::vector<std::string>*, int*) {
  not_available("type_end_stuff");
}

}  // namespace kesp
