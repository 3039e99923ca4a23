#include "vok/taylor/tpsa_universal.hpp"

#include <algorithm>
#include <array>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew_access.hpp"

namespace vok::tpsa {

namespace pc = vok::precision_constants;
namespace da = vok::dabnew;

void alloc_u(universal_taylor& s, int m, int v) {
  const std::size_t cols = static_cast<std::size_t>(std::max(v, 0));
  const std::size_t rows = m == 0 ? 1 : static_cast<std::size_t>(std::max(m, 0));
  s.n = std::make_unique<int>(m);
  s.nv = std::make_unique<int>(v);
  s.c_.assign(rows, 0.0);
  s.j_.assign(rows * cols, 0);
}

void null_uni(universal_taylor& s, int code) {
  if (code != 0 && code != -1) return;
  s.n.reset();
  s.nv.reset();
  s.c_.clear();
  s.c_.shrink_to_fit();
  s.j_.clear();
  s.j_.shrink_to_fit();
}

void kill_uni(universal_taylor& s) { null_uni(s, -1); }

void fill_uni(universal_taylor& s, const taylor& t) {
  check_snake();
  if (t.i == 0) crap1("FILL_N 1");
  if (s.present()) null_uni(s, -1);
  int m = 0;
  double value = 0.0;
  da::dacycle(t.i, 1, value, m);
  alloc_u(s, m, nv);
  std::array<int, 100> e{};
  for (int i = 1; i <= m; ++i) {
    int count = 0;
    da::dacycle(t.i, i, value, count, e);
    s.c(i) = value;
    for (int k = 1; k <= nv; ++k) s.j(i, k) = e[static_cast<std::size_t>(k - 1)];
  }
}

void fill_uni_r(universal_taylor& s, double r) {
  if (s.present()) null_uni(s, -1);
  alloc_u(s, 1, nv);
  s.c(1) = r;
}

void refill_uni(taylor& t, const universal_taylor& s) {
  if (t.i == 0) crap1("REFILL_N 1");
  if (pc::stable_da) dequaldacon(t, 0.0);
  if (!s.present()) {
    record_io::write_record(record_io::stdout_unit,
                            record_io::list_directed_line({" ERROR IN REFILL_N: UNIVERSAL_TAYLOR DOES NOT EXIST"}));
    return;
  }
  const int form_nv = *s.nv;
  // A narrower form leaves the package's further variables at 0.
  const int shared = std::min(form_nv, nv);
  std::array<int, 100> e{};
  for (int i = 1; i <= *s.n; ++i) {
    bool beyond = false;
    for (int k = nv + 1; k <= form_nv; ++k) beyond = beyond || s.j(i, k) != 0;
    if (beyond) continue;
    for (int k = 1; k <= shared; ++k) e[static_cast<std::size_t>(k - 1)] = s.j(i, k);
    pok000(t, e, s.c(i));
  }
}

}  // namespace vok::tpsa
