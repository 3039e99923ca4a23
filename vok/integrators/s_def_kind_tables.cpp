// Acceleration tables of standing-wave cavities (rows of harmonic amplitudes
// and phases over time) and ramping tables of magnets: made, released and
// copied.

#include <algorithm>

#include "vok/base/file_handler.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_ramp.hpp"

namespace vok::s_def_kind {

namespace {

void zeros(sim_utils::bounded_array<double>& a, int n) {
  a.lb = 1;
  a.v.assign(static_cast<std::size_t>(std::max(n, 0)), 0.0);
  a.allocated = true;
}

void drop(sim_utils::bounded_array<double>& a) { a = sim_utils::bounded_array<double>(); }

std::string trimmed_name(std::string_view file) {
  if (file.size() > 255) vok_stop(" Name of file too long (>255) ", 1945);
  const auto last = file.find_last_not_of(' ');
  return std::string(file.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

void release_ramping(ramping* r) {
  zeror_ramp(*r, -1);
  delete r;
}

}  // namespace

void alloc_tableau(tableau& t, int no) {
  zeros(t.f, no);
  zeros(t.ph, no);
  t.time = 0;
  t.value = 0;
  t.tc = 0;
}

void kill_tableau(tableau& t) {
  drop(t.f);
  drop(t.ph);
  t.time = 0;
  t.value = 0;
  t.tc = 0;
}

void copy_tableau(const tableau& a, tableau& b) {
  if (b.f.allocated) kill_tableau(b);
  alloc_tableau(b, a.f.size());
  b.f.v = a.f.v;
  b.ph.v = a.ph.v;
  b.time = a.time;
  b.value = a.value;
  b.tc = a.tc;
}

void alloc_acceleration(acceleration& acc, int nst, int n, int no, std::string_view file) {
  const std::string name = trimmed_name(file);
  acc.n = n;
  acc.rows.lb = 1;
  acc.rows.v.assign(static_cast<std::size_t>(std::max(n, 0)), tableau{});
  acc.rows.allocated = true;
  for (auto& row : acc.rows.v) alloc_tableau(row, no);
  acc.file = name;
  acc.r = 1;
  acc.nst = nst;
  zeros(acc.step1, nst);
  zeros(acc.step2, nst);
  acc.work1.emplace();
  acc.work2.emplace();
  acc.pos = 0;
  acc.next = nullptr;
}

void kill_acceleration(acceleration& acc) {
  for (auto& row : acc.rows.v) kill_tableau(row);
  acc.rows = sim_utils::bounded_array<tableau>();
  acc.pos.reset();
  acc.n.reset();
  acc.r.reset();
  acc.work1.reset();
  acc.work2.reset();
  drop(acc.step1);
  drop(acc.step2);
  acc.nst.reset();
  acc.file.reset();
  acc.previous = nullptr;
  acc.next = nullptr;
}

void nullify_acceleration(acceleration& acc) { acc = acceleration{}; }

void copy_acceleration(const acceleration& a, acceleration& b) {
  if (b.n) kill_acceleration(b);
  // A source without rows gives rows of no harmonics rather than a read past its end.
  const int no = a.rows.size() > 0 ? a.rows(1).f.size() : 0;
  alloc_acceleration(b, a.nst.value_or(0), a.rows.size(), no, a.file.value_or(""));
  b.pos = a.pos;
  b.previous = a.previous;
  b.next = a.next;
  b.step1 = a.step1;
  b.step2 = a.step2;
  b.r = a.r;
  for (int i = 1; i <= *b.n; ++i) copy_tableau(a.rows(i), b.rows(i));
}

void alloc_table(table& t, int no) {
  zeros(t.an, no);
  zeros(t.bn, no);
  t.time = 0;
  t.value = 0;
  t.tc = 0;
}

void kill_table(table& t) {
  drop(t.an);
  drop(t.bn);
  t.time = 0;
  t.value = 0;
  t.tc = 0;
}

void copy_table(const table& a, table& b) {
  if (b.an.allocated) kill_table(b);
  alloc_table(b, a.an.size());
  b.an.v = a.an.v;
  b.bn.v = a.bn.v;
  b.time = a.time;
  b.value = a.value;
  b.tc = a.tc;
}

void alloc_ramping(ramping& r, double t_max, int n, int no, std::string_view file) {
  const std::string name = trimmed_name(file);
  r.n = n;
  r.rows.assign(static_cast<std::size_t>(std::max(n + 1, 0)), table{});
  for (auto& row : r.rows) alloc_table(row, no);
  r.file = name;
  r.r = 1;
  r.t_max = t_max;
}

void kill_ramping(ramping& r) { r = ramping{}; }

void nullify_ramping(ramping& r) { r = ramping{}; }

void zeror_ramp(ramping& r, int code) {
  if (code == -1 || code == 0) r = ramping{};
}

void copy_ramping(const ramping& a, ramping& b) {
  if (b.n) kill_ramping(b);
  // A source without file rows gives rows of no orders rather than a read past its end.
  const int no = a.rows.size() > 1 ? a.rows[1].an.size() : 0;
  alloc_ramping(b, a.t_max.value_or(0), a.n.value_or(0), no, a.file.value_or(""));
  for (std::size_t i = 0; i < b.rows.size() && i < a.rows.size(); ++i) copy_table(a.rows[i], b.rows[i]);
}

kind_ptr<ramping> new_ramping() { return kind_ptr<ramping>(new ramping, &release_ramping); }

}  // namespace vok::s_def_kind
