#include "q-5/code/record/q5_settings.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "q-5/code/record/input_files.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/name_groups.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

void put(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }

constexpr int n_kmc = 24;
constexpr int n_qmc = 14;

// Kicker table by index 0..24; row 1 the 317 plates, row 2 the others.
constexpr std::array<float, n_kmc + 1> kmc_row1 = {
    1.00011f,     -0.00013228f,  0.0944713f,   8.87371e-05f, -0.135094f,    -0.000121285f, 0.0660964f,
    8.65873e-05f, 0.0146219f,    4.63802e-05f, -0.0212747f,  -8.11448e-05f, -0.000991705f, 2.02727e-05f,
    0.00593946f,  -3.95268e-05f, -0.000607024f, 0.000150024f, -0.0013922f,   -0.00011031f,  0.000265688f,
    -4.77355e-05f, 0.000519422f, -2.5101e-05f,  -0.00027104f};
constexpr std::array<float, n_kmc + 1> kmc_row2 = {
    0.999646f,     0.000807006f, 0.382047f,     0.00115502f,   -0.184812f,   0.000246815f,  -0.205932f,
    -0.000904902f, -0.0423524f,  -0.000429464f, 0.0620312f,    3.45979e-05f, 0.0572378f,    0.00057415f,
    0.00785289f,   5.09476e-05f, -0.0222868f,   -0.000321909f, -0.0180536f,  -0.000164196f, -0.00178202f,
    -0.000122991f, 0.00753034f,  -0.000265512f, 0.00630098f};

using qrow = std::array<float, n_qmc>;  // orders n = 1..14 at [n - 1]
constexpr qrow q0_1 = {0, 20177.8f, 0, 33, 0, -45.9f, 0, -5.5f, 0, -391.3f, 0, -6.5f, 0, 52.3f};
constexpr qrow q0_2 = {0, 0.1f, 0, 0.1f, 0, 0.1f, 0, -0.2f, 0, 0.1f, 0, 0, 0, -0.1f};
constexpr qrow q1_1 = {0, 18706, 0, 375, 0, -41, 0, -76, 0, -364, 0, -3, 0, 49};
constexpr qrow q1_2 = {-2155, 0, 837, 0, -117, 0, -57.5f, 0, 52, 0, -8, 0, -5, 0};
constexpr qrow q2_1 = {2150, 17235, 840, 28, 121, -39, 57, -5, -53, -334, -9, -6, 5, 45};
constexpr qrow q2_2 = {-2156, 0, 837, 0, -117, 0, -57, 0, 52, 0, -8, 0, -5, 0};
constexpr qrow q4_1 = {-2150, 17235, -840, 28, -121, -39, -57, -5, 53, -334, 9, -6, -5, 45};

void set_qrow(kesp::bounded_array3d<double>& q, int config, int comp, const qrow& row) {
  for (int n = 1; n <= n_qmc; ++n) q(config, comp, n) = row[static_cast<std::size_t>(n - 1)];
}

}  // namespace

std::string result_file_path(std::string_view file_name) {
  std::string_view dir = directory;
  dir = sim_utils::trim_trailing(dir);
  if (dir.empty()) return std::string(file_name);
  return (std::filesystem::path(dir) / file_name).string();
}

void mark_quad_params_unset(quad_params_struct& qp) {
  qp = quad_params_struct{};
  for (int i = 1; i <= 4; ++i) {
    qp.long_quad_field_index[i] = quad_index_not_set;
    qp.short_quad_field_index[i] = quad_index_not_set;
  }
}

void initializekickermultipolecoeffs(kesp::bounded_array2d<double>& kmc) {
  kmc.resize(1, 2, 0, n_kmc);
  for (int j = 0; j <= n_kmc; ++j) {
    kmc(1, j) = kmc_row1[static_cast<std::size_t>(j)];
    kmc(2, j) = kmc_row2[static_cast<std::size_t>(j)];
  }
}

bool initializequadmultipolecoeffs(kesp::bounded_array3d<double>& qmc) {
  const std::string file_name = quad_multipoles_file_name;
  std::array<int, n_qmc> use_list;
  use_list.fill(1);

  // Absent, the defaults hold; what stands under its name must be a file
  // that can be read.
  constexpr std::string_view absent = "absent";
  std::string why;
  const int lun = open_input_file(file_name, why, absent);
  if (lun == 0 && why != absent) return refuse_file("initializequadmultipolecoeffs", file_name, {0, why});
  if (lun != 0) {
    const record_io::name_group group{"QUAD_MULTIPOLE_USE_LIST",
                                      {record_io::group_array("QUAD_MULTIPOLES", std::span<int>(use_list))}};
    const record_io::name_group_status st = record_io::read_name_group_unit(lun, group);
    record_io::close_unit(lun);
    // A use list that cannot be read must not silently become the default.
    if (st.iostat < 0)
      return refuse_file("initializequadmultipolecoeffs", file_name, {0, "holds no group &QUAD_MULTIPOLE_USE_LIST"});
    if (st.iostat > 0)
      return refuse_file("initializequadmultipolecoeffs", file_name,
                         {st.record, (st.item.empty() ? std::string() : sim_utils::upcase(st.item) + ": ") +
                                         (st.reason.empty() ? st.message : st.reason)});
  } else {
    put(record_io::list_directed_line({"No quad multipole file. Use default"}));
  }

  qmc.resize({0, 1, 1}, {4, 2, n_qmc});
  set_qrow(qmc, 0, 1, q0_1);
  set_qrow(qmc, 0, 2, q0_2);
  for (int n = 1; n <= n_qmc; ++n) qmc(0, 1, n) *= use_list[static_cast<std::size_t>(n - 1)];
  set_qrow(qmc, 1, 1, q1_1);
  set_qrow(qmc, 1, 2, q1_2);
  set_qrow(qmc, 2, 1, q2_1);
  set_qrow(qmc, 2, 2, q2_2);
  for (int c = 1; c <= 2; ++c)
    for (int n = 1; n <= n_qmc; ++n) qmc(3, c, n) = qmc(0, c, n);
  set_qrow(qmc, 4, 1, q4_1);
  for (int n = 1; n <= n_qmc; ++n) qmc(4, 2, n) = qmc(2, 2, n);

  put(record_io::format_line("(a)", {" Quad multipole coefficients initialized"}));
  put(record_io::format_line("(a)", {" quad_multipoles = "}));
  std::array<record_io::item, n_qmc> values;
  for (int n = 1; n <= n_qmc; ++n) values[static_cast<std::size_t>(n - 1)] = qmc(0, 1, n);
  put(record_io::format_records("(14es12.4)", values));
  return true;
}

}  // namespace q5
