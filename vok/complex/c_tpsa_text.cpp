#include "vok/complex/c_tpsa_text.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/da/c_dabnew_io.hpp"
#include "vok/taylor/series_text.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace pc = vok::precision_constants;

struct c_taylor_text_traits {
  using series = c_taylor;
  static bool stable() { return cd::c_stable_da; }
  static void cut(double& e) { cd::c_print_eps(e); }
  static void write(int h, int unit, bool form77) {
    if (form77)
      cd::c_dapri77(h, unit);
    else
      cd::c_dapri(h, unit);
  }
  static void read(int h, int unit, bool form77) {
    if (form77)
      cd::c_darea77(h, unit);
    else
      cd::c_darea(h, unit);
  }
  static void crap1(std::string_view tag) { c_crap1(tag); }
  static constexpr std::string_view rea_tag = "REA  1";
  static constexpr bool has_kesp = false;
};

using text = series_text::text<c_taylor_text_traits>;

// Components, factors and ray coordinates live in slots 1..100.
constexpr int max_slots = 100;

void put(int unit, std::initializer_list<record_io::item> items) {
  record_io::write_record(unit, record_io::list_directed_line(items));
}

// --- printers ---------------------------------------------------------------

void spinmatrix_body(const c_spinmatrix& s, int u, std::optional<double> prec) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      put(u, {" "});
      put(u, {i, j});
      put(u, {" "});
      text::pri(s.s[i][j], u, prec);
    }
}

void quaternion_layout(const c_quaternion& q, int u, std::optional<double> prec) {
  put(u, {" c_quaternion "});
  for (int k = 0; k <= 3; ++k) text::pri(q.x[k], u, prec);
}

void quaternion_part(const c_quaternion& q, int u, std::optional<double> prec) {
  int k = 0;
  double norm = 0.0;
  c_full_norm_quaternion(q, k, norm);
  if (k == 1) {
    put(u, {" c_quaternion is identity "});
  } else if (k == 0) {
    put(u, {" No c_quaternion "});
  } else {
    put(u, {" Quaternion  "});
    quaternion_layout(q, u, prec);
  }
}

// The norm class alone also passes diag(3, 0, 0) and the like; the one-line
// form must stand for the identity only.
bool unit_diagonal(const c_spinmatrix& s) {
  for (int i = 1; i <= 3; ++i)
    if (getchar(s.s[i][i], "0") != cplx{1.0, 0.0}) return false;
  return true;
}

void spin_part(const c_spinmatrix& s, int u, std::optional<double> prec) {
  int k = 0;
  c_full_norm_spin(s, k);
  if (k == 0) {
    put(u, {" No Spin Matrix "});
  } else if (k == 1 && unit_diagonal(s)) {
    put(u, {" Spin Matrix is identity "});
  } else {
    put(u, {" Spin Matrix "});
    spinmatrix_body(s, u, prec);
  }
}

void stochastic_part(const std::array<std::array<cplx, 6>, 6>& st, int u) {
  double sum = 0.0;
  for (const auto& row : st)
    for (const cplx& z : row) sum += std::abs(z);
  if (sum == 0.0) {
    put(u, {"No Stochastic Radiation "});
    return;
  }
  put(u, {"Stochastic Radiation "});
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) put(u, {i, j, st[i - 1][j - 1]});
}

void vector_field(const c_vector_field& f, int u, std::optional<double> prec, bool spin) {
  put(u, {"  "});
  put(u, {f.n, " Dimensional Vector Field "});
  for (int i = 1; i <= std::min(f.n, max_slots); ++i) text::pri(f.v[i], u, prec);
  if (!spin) {
    put(u, {" c_quaternion is not printed per user's request "});
    return;
  }
  quaternion_part(f.q, u, prec);
}

// --- readers ----------------------------------------------------------------

bool has(std::string_view line, std::string_view what) { return line.find(what) != std::string_view::npos; }

// One reader's pass over a unit: every fault is reported once, naming the
// reader, the file and the record.
class text_in {
public:
  text_in(int unit, std::string_view who) : unit_(unit), who_(who) {}

  bool line(std::string& l) {
    if (record_io::read_record(unit_, l) != 0) return fail("end of text");
    if (l.size() > 255) l.resize(255);
    return true;
  }
  bool skip(int n = 1) {
    std::string l;
    for (int k = 0; k < n; ++k)
      if (!line(l)) return false;
    return true;
  }
  template <class... T>
  bool numbers(T*... targets) {
    const record_io::read_target t[] = {targets...};
    const record_io::read_status st = record_io::list_read_unit(unit_, t);
    if (st.iostat == 0 && st.n_read == static_cast<int>(sizeof...(T))) return true;
    return fail(st.iostat < 0 ? "end of text" : st.iostat > 0 ? std::string_view(st.message) : "missing value");
  }
  bool in_range(int v, int lo, int hi, std::string_view what) {
    if (v >= lo && v <= hi) return true;
    return fail(std::string(what) + " " + std::to_string(v) + " outside " + std::to_string(lo) + ".." +
                std::to_string(hi));
  }
  bool series(c_taylor& s) { return text::rea(s, unit_, who_); }
  bool fail(std::string_view why) {
    series_text::report_bad_text(unit_, who_, why);
    return false;
  }

private:
  int unit_;
  std::string_view who_;
};

// What a reader writes into its target, gathered while the text is read so
// that a fault anywhere leaves the target as it was.
class staged {
public:
  void copy(c_taylor& to, const c_taylor& from) { copies_.emplace_back(&to, &from); }
  void constant(c_taylor& to, cplx z) { constants_.emplace_back(&to, z); }
  // Writes everything, or nothing when a target slot holds no series.
  bool commit(text_in& in) const {
    const auto held = [](const auto& p) { return p.first->i != 0; };
    if (!std::all_of(copies_.begin(), copies_.end(), held) || !std::all_of(constants_.begin(), constants_.end(), held)) {
      c_crap1("REA  1");
      return in.fail("target without a series");
    }
    for (const auto& [to, from] : copies_) cd::c_dacop(from->i, to->i);
    for (const auto& [to, z] : constants_) cdequaldacon(*to, z);
    return true;
  }

private:
  std::vector<std::pair<c_taylor*, const c_taylor*>> copies_;
  std::vector<std::pair<c_taylor*, cplx>> constants_;
};

using named_entries = std::array<std::array<bool, 4>, 4>;

// The nine entries of the body into w, each where its indices say.
bool read_body(text_in& in, c_spinmatrix& w, named_entries& named) {
  for (int k = 0; k < 9; ++k) {
    int i = 0, j = 0;
    if (!in.skip() || !in.numbers(&i, &j) || !in.in_range(i, 1, 3, "spin row") ||
        !in.in_range(j, 1, 3, "spin column") || !in.skip() || !in.series(w.s[i][j]))
      return false;
    named[i][j] = true;
  }
  return true;
}

void stage_body(staged& out, c_spinmatrix& target, const c_spinmatrix& w, const named_entries& named) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      if (named[i][j]) out.copy(target.s[i][j], w.s[i][j]);
}

bool read_quaternion_series(text_in& in, c_quaternion& w) {
  for (int k = 0; k <= 3; ++k)
    if (!in.series(w.x[k])) return false;
  return true;
}

void stage_quaternion(staged& out, c_quaternion& target, const c_quaternion& w) {
  for (int k = 0; k <= 3; ++k) out.copy(target.x[k], w.x[k]);
}

}  // namespace

// --- printers -----------------------------------------------------------------

void c_pri(const c_taylor& s, std::optional<int> unit, std::optional<double> prec) { text::pri(s, unit, prec); }

void daprinttaylors(std::span<const c_taylor> t, std::optional<int> unit, std::optional<double> prec) {
  text::printtaylors(t, unit, prec);
}

void c_pri_map(const c_damap& m, std::optional<int> unit, std::optional<double> prec, bool spin) {
  const int u = unit.value_or(6);
  put(u, {"  "});
  put(u, {m.n, " Dimensional map "});
  for (int i = 1; i <= std::min(m.n, max_slots); ++i) text::pri(m.v[i], u, prec);
  if (spin) {
    spin_part(m.s, u, prec);
    quaternion_part(m.q, u, prec);
  } else {
    put(u, {" Spin Matrix is not printed per user's request "});
    put(u, {" c_quaternion is not printed per user's request "});
  }
  stochastic_part(m.stochastic, u);
}

void c_pri_vec(const c_vector_field& f, std::optional<int> unit, std::optional<double> prec, bool spin) {
  vector_field(f, unit.value_or(6), prec, spin);
}

void c_pri_factored_lie(const c_factored_lie& l, std::optional<int> unit, std::optional<double> prec) {
  const int u = unit.value_or(6);
  put(u, {"  "});
  if (l.dir == 1)
    put(u, {" Dragt-Finn Representation ", 1});
  else
    put(u, {" Inverse Dragt-Finn Representation ", l.dir});
  put(u, {l.n, "  Vector Fields "});
  for (int i = 1; i <= l.n && static_cast<std::size_t>(i) < l.f.size(); ++i) {
    put(u, {" Vector field number ", i});
    vector_field(l.f[static_cast<std::size_t>(i)], u, prec, true);
  }
}

void c_pri_quaternion(const c_quaternion& q, std::optional<int> unit, std::optional<double> prec) {
  quaternion_layout(q, unit.value_or(6), prec);
}

void c_pri_spinmatrix(const c_spinmatrix& s, std::optional<int> unit, std::optional<double> prec) {
  spinmatrix_body(s, unit.value_or(6), prec);
}

void c_pri_spinor(const c_spinor& s, std::optional<int> unit, std::optional<double> prec) {
  const int u = unit.value_or(6);
  put(u, {" Complex Spinor "});
  for (int i = 1; i <= 3; ++i) {
    put(u, {" "});
    put(u, {i});
    put(u, {" "});
    text::pri(s.v[i], u, prec);
  }
}

void c_pri_c_ray(const c_ray& r, std::optional<int> unit, std::optional<double>, bool spin) {
  const int u = unit.value_or(6);
  put(u, {"  "});
  put(u, {r.n, " Dimensional ray "});
  for (int i = 1; i <= std::min(r.n, max_slots); ++i) put(u, {r.x[i]});
  if (!spin) {
    put(u, {" Spin results not printed per user's request "});
    return;
  }
  if (pc::use_quaternion) {
    put(u, {" Quaternion "});
    for (const cplx& z : r.q.x) put(u, {z});
    put(u, {" Three spin directions from quaternion "});
  } else {
    put(u, {" Three spin directions "});
  }
  const std::pair<std::string_view, const std::array<cplx, 4>*> dirs[] = {{"S1", &r.s1}, {"S2", &r.s2}, {"S3", &r.s3}};
  for (const auto& [name, s] : dirs) {
    put(u, {name});
    for (int k = 1; k <= 3; ++k) put(u, {(*s)[k]});
  }
}

// --- readers ------------------------------------------------------------------

bool c_rea(c_taylor& s, int unit) { return text::rea(s, unit, "c_rea"); }

bool dareadtaylors(std::span<c_taylor> t, int unit) {
  if (static_cast<int>(t.size()) < nd2) {
    put(record_io::stdout_unit, {"ERROR IN", "dareadtaylors", ":", static_cast<int>(t.size()), "series for nd2 =", nd2});
    return false;
  }
  return text::readtaylors(t, nd2, unit, "dareadtaylors");
}

bool c_read_map(c_damap& m, int unit) {
  if (!cd::c_stable_da) return false;
  text_in in(unit, "c_read_map");
  int n = 0;
  if (!in.skip() || !in.numbers(&n) || !in.in_range(n, 0, max_slots, "component count")) return false;
  staged out;
  std::deque<work_taylor> v(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) {
    c_taylor& w = v[static_cast<std::size_t>(i - 1)].t;
    if (!in.series(w)) return false;
    out.copy(m.v[i], w);
  }

  std::string l;
  work_spinmatrix ws;
  if (!in.line(l)) return false;
  if (has(l, "No")) {
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) out.constant(m.s.s[i][j], 0.0);
  } else if (has(l, "not printed")) {
    // left out by the printer: the target keeps its own
  } else if (has(l, "id")) {
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) out.constant(m.s.s[i][j], i == j ? 1.0 : 0.0);
  } else {
    named_entries named{};
    if (!read_body(in, ws.s, named)) return false;
    stage_body(out, m.s, ws.s, named);
  }

  work_quaternion wq;
  if (!in.line(l)) return false;
  if (has(l, "No")) {
    for (int k = 0; k <= 3; ++k) out.constant(m.q.x[k], 0.0);
  } else if (has(l, "not printed")) {
    // as for the spin matrix
  } else if (has(l, "id")) {
    for (int k = 0; k <= 3; ++k) out.constant(m.q.x[k], k == 0 ? 1.0 : 0.0);
  } else {
    if (!in.skip() || !read_quaternion_series(in, wq.q)) return false;
    stage_quaternion(out, m.q, wq.q);
  }

  auto st = m.stochastic;
  if (!in.line(l)) return false;
  if (has(l, "No")) {
    st = {};
  } else {
    for (int k = 0; k < 36; ++k) {
      int i = 0, j = 0;
      cplx z{};
      if (!in.numbers(&i, &j, &z) || !in.in_range(i, 1, 6, "stochastic row") ||
          !in.in_range(j, 1, 6, "stochastic column"))
        return false;
      st[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] = z;
    }
  }

  if (!out.commit(in)) return false;
  m.n = n;
  m.stochastic = st;
  return true;
}

bool c_read_quaternion(c_quaternion& q, int unit) {
  if (!cd::c_stable_da) return false;
  text_in in(unit, "c_read_quaternion");
  work_quaternion w;
  if (!in.skip() || !read_quaternion_series(in, w.q)) return false;
  staged out;
  stage_quaternion(out, q, w.q);
  return out.commit(in);
}

bool c_read_spinmatrix(c_spinmatrix& s, int unit) {
  if (!cd::c_stable_da) return false;
  text_in in(unit, "c_read_spinmatrix");
  work_spinmatrix w;
  named_entries named{};
  if (!read_body(in, w.s, named)) return false;
  staged out;
  stage_body(out, s, w.s, named);
  return out.commit(in);
}

bool c_read_spinor(c_spinor& s, int unit) {
  if (!cd::c_stable_da) return false;
  text_in in(unit, "c_read_spinor");
  work_spinor w;
  if (!in.skip()) return false;
  staged out;
  for (int i = 1; i <= 3; ++i) {
    if (!in.skip(3) || !in.series(w.s.v[i])) return false;
    out.copy(s.v[i], w.s.v[i]);
  }
  return out.commit(in);
}

}  // namespace vok::c_tpsa
