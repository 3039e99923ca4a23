// Transfer matrices of a branch and Taylor elements of element matrices, as
// files in the run directory.

#include "q-5/code/injection/transfer_matrix_files.hpp"

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/injection/ring_matching.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/record/result_files.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {


using record_io::item;
using sim_utils::mat6_t;

// The trimmed name with `suffix`, whole: a name cut would be another
// element's, and its file another's too.
std::string taylor_ele_name(std::string_view name, std::string_view suffix) {
  std::string n(sim_utils::trim_trailing(name));
  n += suffix;
  return n;
}

// Six lines, one per output coordinate, of the six linear terms each.
void write_taylor_rows(int lun, const mat6_t& m) {
  static const record_io::compiled_format f("6(a1, i1, a2, es11.4, a)");
  static constexpr std::array<std::string_view, 6> closing = {", 1 0 0 0 0 0}, ", ", 0 1 0 0 0 0},",
                                                              ", 0 0 1 0 0 0},",  ", 0 0 0 1 0 0},",
                                                              ", 0 0 0 0 1 0},",  ", 0 0 0 0 0 1}, &"};
  std::array<item, 30> items;
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 6; ++c) {
      const std::size_t k = static_cast<std::size_t>(5 * c);
      items[k] = std::string_view("{");
      items[k + 1] = r + 1;
      items[k + 2] = std::string_view(": ");
      items[k + 3] = m[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      items[k + 4] = closing[static_cast<std::size_t>(c)];
    }
    // The last row ends the element.
    if (r == 5) items[29] = std::string_view(", 0 0 0 0 0 1}");
    write_items(lun, f, std::span<const item>(items));
  }
}

void print_matrix(std::string_view title, const mat6_t& m) {
  static const record_io::compiled_format ft("(/, a)");
  static const record_io::compiled_format fm("(6es12.4)");
  write_items(record_io::stdout_unit, ft, {title});
  for (const auto& row : m) write_items(record_io::stdout_unit, fm, {row[0], row[1], row[2], row[3], row[4], row[5]});
}

}  // namespace

std::string taylor_file_name(std::string_view ele_name) { return taylor_ele_name(ele_name, "_taylor") + ".dat"; }

void write_transfermatrix(const kesp::lat_struct& lat, int ix_branch) {
  if (ix_branch < 0 || static_cast<std::size_t>(ix_branch) >= lat.branch.size()) {
    record_io::write_record(record_io::stdout_unit,
                            record_io::format_line("(a, i0)", {" write_transfermatrix: no branch ", ix_branch}));
    return;
  }
  const std::string cbranch = record_io::format_value("i2.2", ix_branch);
  const int lun = open_result_file("write_transfermatrix", "transfer_matrix_file_branch" + cbranch + ".dat");
  const kesp::branch_struct& branch = lat.branch[static_cast<std::size_t>(ix_branch)];
  const int n = branch.n_ele_track ? *branch.n_ele_track : 0;
  static const record_io::compiled_format fname("(/, a, a)");
  static const record_io::compiled_format fmat("(4es12.4)");
  const kesp::coord_struct ref;
  for (int i = 1; i <= n; ++i) {
    const kesp::ele_struct& ele = branch.ele[i];
    write_items(lun, fname, {" Element = ", sim_utils::trim_trailing(ele.name)});
    for (int r = 0; r < 4; ++r) {
      const auto& row = ele.mat6[static_cast<std::size_t>(r)];
      write_items(lun, fmat, {row[0], row[1], row[2], row[3]});
    }
    create_taylor_ele(ele, ref);
  }
  if (lun != 0) record_io::close_unit(lun);
}

void create_taylor_ele(const kesp::ele_struct& ele, const kesp::coord_struct& ref) {
  const std::string name = taylor_ele_name(ele.name, "_taylor");
  const int lun = open_result_file("create_taylor_ele", taylor_file_name(ele.name));
  if (lun == 0) return;
  static const record_io::compiled_format fa("(a)");
  static const record_io::compiled_format fele("(a, a10, 1x, a2, f8.3, a2, a8, es12.4, a3)");
  write_items(lun, fa, {"parameter[custom_attribute3]   = \"taylor::x_angle\""});
  write_items(lun, fele,
              {std::string_view(name), ": taylor, ", "l=", ele.value[kesp::l], ", ", "x_angle=", ref.vec[1], ", &"});
  write_taylor_rows(lun, ele.mat6);
  record_io::close_unit(lun);
}

void create_inv_taylor_ele(const kesp::ele_struct& ele) {
  mat6_t m = ele.mat6;
  invert_matrix(m);

  mat6_t sig{};
  mat6_t s{};
  for (std::size_t i = 0; i < 6; i += 2) {
    sig[i][i] = 1;
    sig[i + 1][i + 1] = -1;
    s[i][i + 1] = -1;
    s[i + 1][i] = 1;
  }
  print_matrix(" sigma_z", sig);
  print_matrix(" S ", s);
  print_matrix(" m", m);

  const std::string name = taylor_ele_name(ele.name, "_inv_taylor");
  const int lun = open_result_file("create_inv_taylor_ele", name + ".dat");
  if (lun == 0) return;
  static const record_io::compiled_format fele("(a, a10, 1x, a2, f8.3, a3)");
  write_items(lun, fele, {std::string_view(name), ": taylor, ", "l=", ele.value[kesp::l], ", &"});
  write_taylor_rows(lun, m);
  record_io::close_unit(lun);
}

}  // namespace q5
