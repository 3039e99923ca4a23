#include "vok/taylor/tpsa_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_access.hpp"
#include "vok/da/dabnew_io.hpp"
#include "vok/taylor/series_text.hpp"

namespace vok::tpsa {

namespace pc = vok::precision_constants;
namespace df = vok::definition;
namespace da = vok::dabnew;

namespace {

void line(int unit, std::string_view text) { record_io::write_record(unit, text); }

// The terms of s that the kesp form writes: free of parameters, above the
// threshold.
struct kesp_terms {
  const taylor& s;
  double threshold;
  std::array<int, 100> e{};
  double c = 0.0;
  int held = 0;

  explicit kesp_terms(const taylor& s_in, double thr) : s(s_in), threshold(thr) {
    double ignored = 0.0;
    da::dacycle(s.i, 1, ignored, held);
  }
  bool eligible(int k) {
    int count = 0;
    da::dacycle(s.i, k, c, count, e);
    for (int v = nd2 + 1; v <= nv; ++v)
      if (e[static_cast<std::size_t>(v - 1)] != 0) return false;
    return std::abs(c) > threshold;
  }
};

void kesp_form(const taylor& s, int unit, double threshold, int ind) {
  // The walk is not run while the flag is down: no line from an uncounted walk.
  if (!pc::stable_da) return;
  kesp_terms t(s, threshold);
  int total = 0;
  for (int k = 1; k <= t.held; ++k) total += t.eligible(k) ? 1 : 0;
  int rank = 0;
  for (int k = 1; k <= t.held; ++k) {
    if (!t.eligible(k)) continue;
    ++rank;
    std::string l = record_io::list_directed_line({"{", ind, ":", t.c, ","});
    file_handler::context(l);
    for (int v = 1; v <= nd2; ++v) {
      l += record_io::list_directed_line({t.e[static_cast<std::size_t>(v - 1)], "&"});
      file_handler::context(l);
    }
    l += rank == total && ind == nd2 ? "}" : "},";
    file_handler::context(l);
    std::replace(l.begin(), l.end(), '&', ' ');
    record_io::write_record(unit, record_io::list_directed_line({std::string_view(l)}));
  }
}

struct taylor_text_traits {
  using series = taylor;
  static bool stable() { return pc::stable_da; }
  static void cut(double& e) { da::daeps(e); }
  static void write(int h, int unit, bool form77) {
    if (form77)
      da::dapri77(h, unit);
    else
      da::dapri(h, unit);
  }
  static void read(int h, int unit, bool form77) {
    if (form77)
      da::darea77(h, unit);
    else
      da::darea(h, unit);
  }
  static void crap1(std::string_view tag) { tpsa::crap1(tag); }
  static constexpr std::string_view rea_tag = "REA  1";
  static constexpr bool has_kesp = true;
  static void kesp(const taylor& s, int unit, double threshold, int ind) { kesp_form(s, unit, threshold, ind); }
};

using text = series_text::text<taylor_text_traits>;

// Restores the switch on every exit.
class kesp_switch {
public:
  kesp_switch() : saved_(df::kespparser) { df::kespparser = true; }
  ~kesp_switch() { df::kespparser = saved_; }
  kesp_switch(const kesp_switch&) = delete;
  kesp_switch& operator=(const kesp_switch&) = delete;

private:
  bool saved_;
};

}  // namespace

void pri(const taylor& s, std::optional<int> unit, std::optional<double> prec, int ind) {
  text::pri(s, unit, prec, ind);
}

void print_for_kesp_parse(const taylor& s, std::optional<int> unit, std::optional<double> prec, int ind) {
  const kesp_switch on;
  text::pri(s, unit, prec, ind);
}

bool rea(taylor& s, int unit, std::string_view who) { return text::rea(s, unit, who); }

void pri_taylors(std::span<const taylor> t, std::optional<int> unit, std::optional<double> prec) {
  text::printtaylors(t, unit, prec);
}

bool rea_taylors(std::span<taylor> t, int n, int unit, std::string_view who) {
  return text::readtaylors(t, n, unit, who);
}

void printunitaylor(const universal_taylor& u, int unit) {
  if (!u.present()) {
    const std::string_view msg = "    UNIVERSAL_TAYLOR IS EMPTY (NOT ASSOCIATED)";
    line(unit, msg);
    line(record_io::stdout_unit, msg);
    return;
  }
  const int n = *u.n;
  const int nvu = *u.nv;
  line(unit, "");
  line(unit, record_io::format_line("(1x,a,i5,a,i5,a)", {"UNIV_TAYLOR   NO =", n, ", NV =", nvu, ", INA = unita"}));
  line(unit, " *********************************************");
  line(unit, "");
  line(unit, n != 0 ? "    I  COEFFICIENT          ORDER   EXPONENTS" : "   ALL COMPONENTS 0.0_dp ");
  for (int i = 1; i <= n; ++i) {
    int order = 0;
    for (int k = 1; k <= nvu; ++k) order += u.j(i, k);
    std::string l = record_io::format_line("(i6,2x,g21.14,i5)", {i, u.c(i), order}) + "    ";
    // 36 exponents a line, in pairs followed by one blank.
    for (int k = 1; k <= nvu; ++k) {
      if (k > 1 && (k - 1) % 36 == 0) {
        line(unit, l);
        l.clear();
      }
      l += record_io::format_value("i2", u.j(i, k));
      if (k % 2 == 0) l += ' ';
    }
    line(unit, l);
    if (!df::print77) line(unit, record_io::list_directed_line({u.c(i)}));
  }
  line(unit, std::string(38, ' '));
}

void printq(const quaternion& q, std::optional<int> unit) {
  const int u = unit.value_or(6);
  line(u, record_io::list_directed_line({" real quaternion "}));
  for (double x : q.x) line(u, record_io::list_directed_line({x}));
}

void cprintq(const complex_quaternion& q, std::optional<int> unit) {
  const int u = unit.value_or(6);
  line(u, record_io::list_directed_line({" complex_quaternion "}));
  for (const auto& x : q.x) line(u, record_io::list_directed_line({x}));
}

}  // namespace vok::tpsa
