// Constants and measures of a taylor, and its elementary functions.

#include <cmath>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/taylor/tpsa.hpp"

namespace vok::tpsa {

namespace pc = vok::precision_constants;
namespace da = vok::dabnew;
namespace df = vok::definition;

namespace {

void put(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

void zero_target(const taylor& s, const char* tag) {
  if (s.i != 0) return;
  put({"ERROR IN :"});
  put({tag});
}

// The engine's function `name` of x, through the shared work vector.
taylor engine_function(const char* name, const taylor& x) {
  taylor r;
  int l0 = 0;
  if (!open_scratch(r, l0)) return r;
  da::dafun(name, x.i, df::temp);
  da::dacop(df::temp, r.i);
  close_scratch(l0);
  return r;
}

}  // namespace

void dequal(double& r, const taylor& s) {
  if (!pc::stable_da) return;
  check_snake();
  r = getchar(s, "0");
}

void requal(float& r, const taylor& s) {
  if (!pc::stable_da) return;
  if (real_warning) real_stop();
  check_snake();
  r = static_cast<float>(getchar(s, "0"));
}

void dequaldacon(taylor& s, double r) {
  if (!pc::stable_da) return;
  zero_target(s, "DEQUALDACON 1");
  da::dacon(s.i, r);
}

void equaldacon(taylor& s, float r) {
  if (!pc::stable_da) return;
  if (real_warning) real_stop();
  check_snake();
  zero_target(s, "EQUALDACON 1");
  dequaldacon(s, static_cast<double>(r));
}

void iequaldacon(taylor& s, int n) {
  if (!pc::stable_da) return;
  check_snake();
  zero_target(s, "IEQUALDACON 1");
  // Then the real-constant assignment, with its own report of a zero target.
  dequaldacon(s, static_cast<double>(n));
}

double daabsequal(const taylor& s) {
  if (!pc::stable_da) return 0.0;
  return std::abs(getchar(s, "0"));
}

double full_abst(const taylor& s) {
  if (!pc::stable_da) return 0.0;
  double r = 0.0;
  da::daabs(s.i, r);
  return r;
}

taylor dexpt(taylor x) { return engine_function("EXP ", x); }
taylor dlogt(taylor x) { return engine_function("LOG ", x); }
taylor dsqrtt(taylor x) { return engine_function("SQRT", x); }
taylor dsint(taylor x) { return engine_function("SIN ", x); }
taylor dcost(taylor x) { return engine_function("COS ", x); }
taylor dsinht(taylor x) { return engine_function("SINH", x); }
taylor dcosht(taylor x) { return engine_function("COSH", x); }

taylor dtant(taylor x) {
  taylor r;
  int l0 = 0;
  if (!open_scratch(r, l0)) return r;
  da::dafun("SIN ", x.i, df::temp);
  da::dacop(df::temp, r.i);
  da::dafun("COS ", x.i, df::temp);
  da::dadiv(r.i, df::temp, r.i);
  close_scratch(l0);
  return r;
}

taylor dtanht(taylor x) {
  taylor r;
  int l0 = 0;
  if (!open_scratch(r, l0)) return r;
  const taylor s = dsinht(x);
  const taylor c = dcosht(x);
  const taylor q = s / c;
  equal(r, q);
  close_scratch(l0);
  return r;
}

taylor datanht(taylor x) {
  taylor r;
  int l0 = 0;
  if (!open_scratch(r, l0)) return r;
  const taylor a = x + 1.0;
  const taylor b = 1.0 - x;
  const taylor d = a / b;
  const taylor l = dlogt(d);
  const taylor h = l / 2.0;
  equal(r, h);
  close_scratch(l0);
  return r;
}

}  // namespace vok::tpsa
