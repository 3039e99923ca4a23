// Listings of vok tracking states and of maps held as real_8 series.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

namespace vp = vok::polymorphic_taylor;
namespace vt = vok::tpsa;

namespace {

// Into `lines` (grown to at least the count, never shrunk) or onto standard
// output, one list-directed record a line.
void put_lines(const std::vector<std::string>& li, sim_utils::string_array* lines, int* n_lines) {
  const int nl = static_cast<int>(li.size());
  if (lines == nullptr) {
    for (const std::string& s : li)
      record_io::write_record(record_io::stdout_unit,
                              record_io::list_directed_line({sim_utils::trim_trailing(s)}));
    return;
  }
  sim_utils::re_allocate_string(*lines, nl, false);
  for (int i = 1; i <= nl; ++i) {
    std::string s = li[static_cast<std::size_t>(i - 1)];
    if (s.size() > lines->len) s.resize(lines->len);
    (*lines)(i) = s;
  }
  if (n_lines != nullptr) *n_lines = nl;
}

// The value in column 16 of its labelled line.
std::string labelled(std::string_view label, std::string_view value) {
  return std::string(label.substr(0, 15)) + std::string(value);
}

std::string flag(bool b) { return b ? "T" : "F"; }

}  // namespace

void type_vok_internal_state(const vok::s_status::internal_state* state, sim_utils::string_array* lines,
                             int* n_lines) {
  const vok::s_status::internal_state& k = state != nullptr ? *state : vok::s_status::default_k;
  const std::vector<std::string> li{
      "Internal_state:",
      labelled("  %totalpath:    ", record_io::format_value("i0", k.totalpath)),
      labelled("  %time:         ", flag(k.time)),
      labelled("  %radiation:    ", flag(k.radiation)),
      labelled("  %nocavity:     ", flag(k.nocavity)),
      labelled("  %fringe:       ", flag(k.fringe)),
      labelled("  %stochastic:   ", flag(k.stochastic)),
      labelled("  %envelope:     ", flag(k.envelope)),
      labelled("  %para_in:      ", flag(k.para_in)),
      labelled("  %only_4d:      ", flag(k.only_4d)),
      labelled("  %delta:        ", flag(k.delta)),
      labelled("  %spin:         ", flag(k.spin)),
      labelled("  %modulation:   ", flag(k.modulation)),
      labelled("  %only_2d:      ", flag(k.only_2d)),
  };
  put_lines(li, lines, n_lines);
}

double map_coef(std::span<const vp::real_8> y, int i, std::optional<int> j, std::optional<int> k,
                std::optional<int> l) {
  static constexpr std::string_view digits = "1234";
  std::string expn(40, '0');
  std::array<int, 41> count{};
  int m = 1;
  bool any = false;
  for (const std::optional<int>& v : {j, k, l}) {
    if (!v) continue;
    const auto at = static_cast<std::size_t>(*v);
    ++count[at];
    expn[at - 1] = digits[static_cast<std::size_t>(count[at] - 1)];
    m = any ? std::max(m, *v) : *v;
    any = true;
  }
  const vt::taylor t = y[static_cast<std::size_t>(i - 1)].t;
  // A component without an engine vector has no series to read.
  if (t.i == 0) return 0;
  return vt::getchar(vt::iscmul(1, t), std::string_view(expn).substr(0, static_cast<std::size_t>(m)));
}

void type_map1(std::span<const vp::real_8> y, bool type0, int n_dim) {
  auto say = [](const std::string& s) { sim_utils::out_io(sim_utils::s_blank, "type_map1", s); };
  if (type0) {
    say("0th Order Map:");
    for (int i = 1; i <= n_dim; ++i) say(record_io::format_value("f11.5", map_coef(y, i)));
    say("");
  }
  say("1st Order Map:");
  for (int i = 1; i <= n_dim; ++i) {
    std::string row;
    for (int j = 1; j <= n_dim; ++j) row += record_io::format_value("f11.5", map_coef(y, i, j));
    say(row);
  }
}

void type_map(std::span<const vp::real_8> y) {
  static vt::universal_taylor u;
  const int out = record_io::stdout_unit;
  for (std::size_t i = 1; i <= y.size(); ++i) {
    vt::null_uni(u, 0);
    vt::fill_uni(u, y[i - 1].t);
    record_io::write_record(out, record_io::list_directed_line({"!-----------------"}));
    record_io::write_record(out, record_io::list_directed_line({"! Term:", static_cast<int>(i)}));
    record_io::write_record(out, record_io::list_directed_line({"Order            Coef    Exponents"}));
    const int nv = *u.nv;
    for (int t = 1; t <= *u.n; ++t) {
      int order = 0;
      for (int v = 1; v <= nv; ++v) order += u.j(t, v);
      std::string line = record_io::format_value("i6", order) + record_io::format_value("f18.14", u.c(t));
      for (int v = 1; v <= std::min(nv, 20); ++v) line += record_io::format_value("i3", u.j(t, v));
      record_io::write_record(out, line);
    }
    vt::null_uni(u, -1);
  }
}

void type_real_8_taylors(std::span<const vp::real_8> y) {
  std::array<taylor_struct, 6> local;
  for (std::size_t i = 0; i < std::min<std::size_t>(y.size(), 6); ++i) kesp_taylor_equal_vok_taylor(local[i], y[i].t);
  type_taylors(local);
  kill_taylor(local);
}

}  // namespace kesp
