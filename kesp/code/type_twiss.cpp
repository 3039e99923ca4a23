#include "kesp/code/type_twiss.hpp"

#include <array>
#include <cmath>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/c_to_cbar.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

namespace {

using record_io::item;

std::string one_record(std::string_view layout, std::initializer_list<item> items) {
  record_io::compiled_format f(layout);
  std::vector<std::string> r = f.records(std::span<const item>(items.begin(), items.size()));
  return r.empty() ? std::string() : r.front();
}

// Fixed notation below 9999 keeps the usual range readable; wider values go
// to exponent form instead of asterisks.
std::string v_long(double x) { return record_io::format_value(std::abs(x) < 9999 ? "f15.8" : "es15.5", x); }
std::string v_short(double x) { return record_io::format_value(std::abs(x) < 9999 ? "f13.8" : "es13.5", x); }

std::string trimmed(std::string_view s) { return std::string(sim_utils::trim_trailing(s)); }

// The 80-character phase label as its first 12 columns.
std::string label12(std::string_view s) {
  std::string r(s.substr(0, 12));
  r.resize(12, ' ');
  return r;
}

}  // namespace

bool type_twiss_lines(const ele_struct& ele, int frequency_units, bool compact, std::vector<std::string>& out) {
  const int u = frequency_units;
  if (u == 0) return false;
  std::string_view header, row, phase_label;
  double factor = 1;
  switch (u) {
    case 1:
      header = "           (m)       (-)     (1/m)     (rad)";
      row = "(a, f11.4, 2f10.3, f10.4, 2f11.4)";
      phase_label = "Phi (rad)";
      factor = 1;
      break;
    case 2:
      header = "           (m)       (-)     (1/m)     (deg)";
      row = "(a, f11.4, 2f10.3, f10.2, 2f11.4)";
      phase_label = "Phi (deg)";
      factor = 57.29577951308232;
      break;
    case 3:
      header = "           (m)       (-)     (1/m)  (cycles)";
      row = "(a, f11.4, 2f10.3, f10.4, 2f11.4)";
      phase_label = "Phi (cycles)";
      factor = 0.15915494309189535;
      break;
    default:
      out.push_back("ERROR IN TYPE_TWISS: BAD \"FREQUENCY_UNITS\"");
      return true;
  }

  if (compact) {
    out.push_back(std::string(10, ' ') + "Beta     Alpha     Gamma       Phi        Eta       Etap");
    out.push_back(std::string(header) + "        (m)        (-)");
    for (const auto* t : {&ele.a, &ele.b}) {
      const char* lab = t == &ele.a ? " X:" : " Y:";
      out.push_back(trimmed(one_record(row, {lab, t->beta, t->alpha, t->gamma, t->phi * factor, t->eta, t->etap})));
    }
    return true;
  }

  std::array<std::array<double, 2>, 2> cbar{};
  c_to_cbar(ele, cbar);
  const auto& c = ele.c_mat;
  const std::string_view l2 = "(2x, a12, 2a, 3a, 3x, 2a)";
  const std::string_view l6 = "(2x, a12, 5a)";
  out.push_back(trimmed(one_record("(12x, 2(14x, a), 12x, a, 24x, a)", {"A", "B", "Cbar", "C_mat"})));
  out.push_back(trimmed(one_record(l2, {"Beta (m)    ", v_long(ele.a.beta), v_long(ele.b.beta), "  |",
                                        v_short(cbar[0][0]), v_short(cbar[0][1]), v_short(c[0][0]),
                                        v_short(c[0][1])})));
  out.push_back(trimmed(one_record(l2, {"Alpha       ", v_long(ele.a.alpha), v_long(ele.b.alpha), "  |",
                                        v_short(cbar[1][0]), v_short(cbar[1][1]), v_short(c[1][0]),
                                        v_short(c[1][1])})));
  out.push_back(trimmed(one_record("(2x, a12, 2a, a, 3x, 2a, 7x, a, l1)",
                                   {"Gamma (1/m) ", v_long(ele.a.gamma), v_long(ele.b.gamma), "  |", "Gamma_c =",
                                    v_short(ele.gamma_c), "Mode_Flip = ", ele.mode_flip})));
  out.push_back(trimmed(one_record("(2x, a12, 2a, 12x, a, 3(14x, a))",
                                   {label12(phase_label), v_long(ele.a.phi * factor), v_long(ele.b.phi * factor),
                                    "X", "Y", "Z"})));
  out.push_back(trimmed(one_record(l6, {"Eta (m)     ", v_long(ele.a.eta), v_long(ele.b.eta), v_long(ele.x.eta),
                                        v_long(ele.y.eta), v_long(ele.z.eta)})));
  out.push_back(trimmed(one_record(l6, {"Etap        ", v_long(ele.a.etap), v_long(ele.b.etap), v_long(ele.x.etap),
                                        v_long(ele.y.etap), v_long(ele.z.etap)})));
  return true;
}

void type_twiss(const ele_struct& ele, int frequency_units, bool compact, sim_utils::string_array* lines,
                int* n_lines) {
  std::vector<std::string> work;
  if (!type_twiss_lines(ele, frequency_units, compact, work)) return;
  const int n = static_cast<int>(work.size());
  if (lines) {
    sim_utils::re_allocate_string(*lines, n, false);
    for (int k = 1; k <= n; ++k) {
      std::string_view s = work[static_cast<std::size_t>(k - 1)];
      (*lines)(k) = trimmed(s.substr(0, lines->len));
    }
    if (n_lines) *n_lines = n;
    return;
  }
  for (const std::string& s : work) record_io::write_record(record_io::stdout_unit, " " + s);
}

}  // namespace kesp
