// Readers of the ramping file of a magnet and of the acceleration file of a
// standing-wave cavity: list-directed reads, each from a new line, on a unit
// of the free-unit search.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_ramp.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::s_def_kind {

namespace {

namespace pt = polymorphic_taylor;

[[noreturn]] void refuse(const std::string& text) { vok_stop(record_io::list_directed_line({text})); }

// An outside file on a free unit; every failure names the file and line.
class input {
 public:
  explicit input(std::string_view file) : file_(file) {
    std::error_code ec;
    // opening a missing file would make an empty one
    if (!std::filesystem::is_regular_file(file_, ec)) refuse(file_ + ": cannot open the file");
    file_handler::kanalnummer(unit_, file_);
  }
  input(const input&) = delete;
  input& operator=(const input&) = delete;
  ~input() { record_io::close_unit(unit_); }

  [[noreturn]] void fail(const std::string& what) const {
    refuse(file_ + ", line " + std::to_string(record_io::record_number(unit_)) + ": " + what);
  }
  // One read statement from a new line.
  void read(std::span<const record_io::read_target> targets) const {
    const record_io::read_status st = record_io::list_read_unit(unit_, targets);
    if (st.iostat != 0) refuse(st.message);
    if (st.n_read != static_cast<int>(targets.size())) fail("a number is missing");
  }
  std::string line() const {
    std::string text;
    if (record_io::read_record(unit_, text) != 0) fail("the file ends early");
    return text;
  }
  const std::string& file() const { return file_; }

 private:
  std::string file_;
  int unit_ = 0;
};

// Each step is compared with the one before, relative to time(1) + time(2)
// (to the step itself when that sum is 0); a NaN never passes.
bool same_step(double t1, double t2, double dt, double d) {
  const double den = t1 + t2;
  const double dev = den != 0 ? std::abs((dt - d) / den) : std::abs(dt - d);
  const double tol = den != 0 ? 1e-10 : 1e-10 * std::abs(dt);
  return dev <= tol;
}

[[noreturn]] void uneven(std::string_view what, const std::string& file) {
  record_io::write_record(record_io::stdout_unit,
                          std::string(" Time table for ") + std::string(what) + " is not made equidistant times ");
  vok_stop(" please fix file : " + file);
}

// Spacing test of row i (1-based) against the rows read so far.
template <class Row>
void check_spacing(const std::vector<const Row*>& rows, int i, double& dt, std::string_view what,
                   const std::string& file) {
  const double t = rows[static_cast<std::size_t>(i - 1)]->time;
  if (std::isnan(t)) uneven(what, file);
  if (i == 1) {
    dt = 0;
  } else if (i == 2) {
    dt = t - rows[0]->time;
  } else {
    const double d = t - rows[static_cast<std::size_t>(i - 2)]->time;
    if (!same_step(rows[0]->time, rows[1]->time, dt, d)) uneven(what, file);
    dt = d;
  }
}

// Column list of nc orders (harmonics), each at least 1 and at most top.
std::vector<int> read_orders(const input& in, int nc, int top, std::string_view name) {
  std::vector<int> j(static_cast<std::size_t>(nc), 0);
  std::vector<record_io::read_target> t;
  for (auto& v : j) t.emplace_back(&v);
  in.read(t);
  for (int v : j)
    if (v < 1 || v > top) in.fail("the " + std::string(name) + " " + std::to_string(v) + " is out of range");
  return j;
}

template <class T>
void set_constant(T& x, double v) {
  if constexpr (std::is_same_v<T, double>) x = v;
  else pt::dequaldacon(x, v);
}

// Row 1 of the table applied to a cavity of either form.
template <class T>
void apply_row(cav4_g<T>& c, const tableau& row, int no) {
  if (c.nf.value_or(0) != no) {
    c.nf = no;
    if constexpr (!std::is_same_v<T, double>) {
      if (c.f.allocated) pt::resetpolyn0(c.f.v);
      if (c.ph.allocated) pt::resetpolyn0(c.ph.v);
    }
    for (auto* a : {&c.f, &c.ph}) {
      *a = sim_utils::bounded_array<T>();
      a->allocated = true;
      a->v.resize(static_cast<std::size_t>(no));
      if constexpr (!std::is_same_v<T, double>) pt::allocpolyn(a->v);
      for (auto& x : a->v) set_constant(x, 0.0);
    }
    set_constant(c.f(1), 1.0);
  }
  set_constant(*c.volt, 1.0);
  set_constant(*c.phas, 0.0);
  c.phase0 = 0;
  c.t = 0;
  for (int k = 1; k <= *c.nf; ++k) {
    set_constant(c.f(k), row.f(k));
    set_constant(c.ph(k), row.ph(k));
  }
}

elementp& twin(const element& el, std::string_view routine) {
  if (!el.parent_fibre || !el.parent_fibre->magp)
    refuse(std::string(routine) + ": the magnet has no fibre with its polymorphic twin");
  return *el.parent_fibre->magp;
}

}  // namespace

void reading_file(element& el, std::string_view file) {
  elementp& elp = twin(el, "reading_file");
  input in(file);
  std::string header = in.line();
  if (header.size() > 255) header.resize(255);
  int n = 0, nc = 0, k = 1;
  double s = 0;
  std::string word;
  const bool hash = header.find('#') != std::string::npos;
  const bool with_tc = header.find_first_of("Tt") != std::string::npos;
  const record_io::read_target five[] = {&n, &s, &nc, &word, &k};
  const std::span<const record_io::read_target> items(five, hash ? 5 : 3);
  const record_io::read_status st = record_io::list_read_string(header, items);
  if (st.iostat != 0) refuse(in.file() + ": " + st.message);
  if (st.n_read != static_cast<int>(items.size())) in.fail("a number is missing");
  if (n < 1) in.fail("the number of rows must be at least 1");
  if (nc < 1) in.fail("the number of columns must be at least 1");

  el.ramp = new_ramping();
  const std::vector<int> j = read_orders(in, nc, el.kind == 45 ? 2 : std::numeric_limits<int>::max(), "order");
  const int jmax = *std::max_element(j.begin(), j.end());
  const int no = el.kind == 45 ? 2 : std::max(jmax, el.p ? el.p->nmul : 0);
  ramping& r = *el.ramp;
  alloc_ramping(r, 0, n, no, file);
  r.r = 1;

  std::vector<const table*> done;
  double dt = 0;
  for (int i = 1; i <= n; ++i) {
    table& row = r.rows[static_cast<std::size_t>(i)];
    std::vector<record_io::read_target> t{&row.time};
    for (int v : j) {
      t.emplace_back(&row.bn(v));
      t.emplace_back(&row.an(v));
    }
    if (with_tc) t.emplace_back(&row.tc);
    in.read(t);
    if (!with_tc) row.tc = 0;
    row.time *= s;
    done.push_back(&row);
    check_spacing(done, i, dt, "ramping", *r.file);
    row.value = 0;
  }
  const double t1 = r.rows[1].time;
  r.t_max = t1 + k * (r.rows[static_cast<std::size_t>(n)].time - t1);

  if (!elp.ramp) elp.ramp = new_ramping();
  copy_ramping(r, *elp.ramp);
}

void lecture_fichier(element& el, std::string_view file) {
  int pos = 1;
  if (s_status::acc) {
    s_status::acc->next = el.parent_fibre;
    pos = s_status::acc->pos.value_or(0) + 1;
  } else {
    s_status::paccfirst = el.parent_fibre;
  }
  if (el.kind != 34) vok_stop(" error not a standard cavity ", 1946);
  elementp& elp = twin(el, "lecture_fichier");
  if (!el.c4 || !elp.c4) refuse("lecture_fichier: the cavity has no kind object");
  CAV4& c = *el.c4;
  CAV4P& m = *elp.c4;

  input in(file);
  int n = 0, cavpath = 0, nc = 0;
  double s = 0, rr = 0;
  const record_io::read_target head[] = {&n, &s, &rr, &cavpath, &nc};
  in.read(head);
  if (n < 1) in.fail("the number of rows must be at least 1");
  if (nc < 1) in.fail("the number of harmonics must be at least 1");

  c.acc = std::make_unique<acceleration>();
  acceleration& a = *c.acc;
  s_status::acc = &a;
  if (s_status::paccfirst && s_status::paccfirst == el.parent_fibre) s_status::accfirst = &a;
  else a.previous = s_status::paccthen;

  const std::vector<int> j = read_orders(in, nc, std::numeric_limits<int>::max(), "harmonic");
  const int no = std::max(0, *std::max_element(j.begin(), j.end()));
  alloc_acceleration(a, el.p ? el.p->nst : 0, n, no, file);
  a.pos = pos;
  a.r = rr;

  std::vector<const tableau*> done;
  double dt = 0;
  for (int i = 1; i <= n; ++i) {
    tableau& row = a.rows(i);
    std::vector<record_io::read_target> t{&row.time, &row.value};
    for (int h : j) {
      t.emplace_back(&row.f(h));
      t.emplace_back(&row.ph(h));
    }
    if (read_tc) t.emplace_back(&row.tc);
    in.read(t);
    if (!read_tc) row.tc = 0;
    row.time *= s;
    done.push_back(&row);
    check_spacing(done, i, dt, "cavity", *a.file);
  }

  if (!m.acc) m.acc = std::make_unique<acceleration>();
  copy_acceleration(a, *m.acc);

  apply_row(c, a.rows(1), no);
  apply_row(m, a.rows(1), no);
  if (cavpath == 0 || cavpath == 1) {
    c.cavity_totalpath = cavpath;
    m.cavity_totalpath = cavpath;
  } else {
    record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({"cavpath is wrong ", cavpath}));
  }
  s_status::paccthen = el.parent_fibre;
  a.next = nullptr;
}

}  // namespace vok::s_def_kind
