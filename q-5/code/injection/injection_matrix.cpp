// Transfer matrix of the injection line up to its closing element, and the
// symplectic inverse that carries Twiss functions back along it.

#include <cmath>
#include <string>

#include "q-5/code/injection/ring_matching.hpp"
#include "q-5/code/record/result_files.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/matrix/mat_product.hpp"

namespace q5 {

namespace {

sim_utils::mat6_t unit6() {
  sim_utils::mat6_t u{};
  for (int i = 0; i < 6; ++i) u[i][i] = 1;
  return u;
}

// A stored name in its full 40 columns, trailing blanks included.
void say(std::string_view format, std::initializer_list<record_io::item> items) {
  record_io::write_formatted(record_io::stdout_unit, record_io::compiled_format(format), items);
}

}  // namespace

// Entry (i, j) of the inverse is sigma(i) sigma(j) m(p(j), p(i)), with sigma
// +1 at even (0-based) indices and p swapping the members of each plane.
void invert_matrix(sim_utils::mat6_t& m) {
  const sim_utils::mat6_t in = m;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      const double sign = ((i + j) % 2 == 0) ? 1.0 : -1.0;
      m[i][j] = sign * in[j ^ 1][i ^ 1];
    }
}

void get_branch_inv_matrix(const kesp::lat_struct& lat, sim_utils::mat6_t& inverse, sim_utils::mat6_t& forward,
                           int ix_branch, bool& err_flag, bool verbose) {
  const auto show = [verbose](std::string_view format, std::initializer_list<record_io::item> items) {
    if (verbose) say(format, items);
  };
  err_flag = false;
  const kesp::branch_struct& branch = lat.branch[static_cast<std::size_t>(ix_branch)];
  const int n = *branch.n_ele_track;
  if (n < 1) {
    // Nothing to multiply: unit matrices, and the caller must not carry Twiss back.
    forward = unit6();
    inverse = forward;
    err_flag = true;
    show("(/, a)", {" get_branch_inv_matrix: no tracked element in the branch"});
    return;
  }

  sim_utils::mat6_t m = unit6();
  int i = 1;
  for (;; ++i) {
    const kesp::ele_struct& e = branch.ele[i];
    m = sim_utils::mat_product(e.mat6, m);
    if (i == n || e.name.find("INFA") != std::string::npos || e.name.find("MIDWAY") != std::string::npos) break;
  }
  show("(/, a, 1x, i10, 1x, a)", {"get_branch_inv_matrix at:", i, name40(branch.ele[i].name)});
  forward = m;
  invert_matrix(m);
  inverse = m;

  const sim_utils::mat6_t test = sim_utils::mat_product(inverse, forward);
  show("(/, a)", {"test"});
  for (const auto& r : test) show("(6es12.4)", {r[0], r[1], r[2], r[3], r[4], r[5]});

  double diag = 1;
  for (int k = 0; k < 6; ++k) diag *= test[k][k];
  if (std::abs(diag - 1) > static_cast<double>(0.1f)) {
    err_flag = true;
    if (verbose) sim_utils::out_io(sim_utils::s_warn, "get_branch_inv_matrix", "No inverse injection line matrix");
  }
}

}  // namespace q5
