// Binary field-map files: writers and readers of the four map kinds.

#include "kesp/code/binary_field_maps.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <complex>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "kesp/modules/attribute_mod.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

constexpr std::size_t master_name_len = 40;
constexpr std::size_t file_name_len = 200;
// Bytes of one data entry as stored.
template <class Term>
constexpr long long term_bytes = 0;
template <>
constexpr long long term_bytes<cartesian_map_term1_struct> = 64;
template <>
constexpr long long term_bytes<cylindrical_map_term1_struct> = 32;
template <>
constexpr long long term_bytes<em_taylor_term_struct> = 16;
constexpr long long grid_point_bytes = 96;
constexpr long long frame_bytes = 8;  // the two length markers of a record
constexpr long long max_grid_points = 100'000'000;

// One record's payload, built field by field.
class record_out {
 public:
  void i32(int v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::byte>((u >> (8 * i)) & 0xffu));
  }
  void log32(bool v) { i32(v ? -1 : 0); }
  void r64(double v) {
    const auto u = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::byte>((u >> (8 * i)) & 0xffu));
  }
  void c128(std::complex<double> v) {
    r64(v.real());
    r64(v.imag());
  }
  void text(std::string_view s, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes_.push_back(static_cast<std::byte>(i < s.size() ? s[i] : ' '));
  }
  // The same calls as record_in's, so that one layout serves both.
  void io(int v) { i32(v); }
  void io(bool v) { log32(v); }
  void io(double v) { r64(v); }
  void io(std::complex<double> v) { c128(v); }
  template <class T, std::size_t N>
  void io(const std::array<T, N>& a) {
    for (const T& v : a) io(v);
  }
  std::span<const std::byte> bytes() const { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
};

// One record's payload, taken field by field. Reading past its end, or a
// payload longer than what was taken, marks it bad.
class record_in {
 public:
  explicit record_in(const std::vector<std::byte>& b) : b_(b) {}
  int i32() {
    std::uint32_t u = 0;
    if (!take(4)) return 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(b_[pos_ - 4 + static_cast<std::size_t>(i)]) << (8 * i);
    return static_cast<std::int32_t>(u);
  }
  bool log32() { return (i32() & 1) != 0; }
  double r64() {
    std::uint64_t u = 0;
    if (!take(8)) return 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(b_[pos_ - 8 + static_cast<std::size_t>(i)]) << (8 * i);
    return std::bit_cast<double>(u);
  }
  std::complex<double> c128() {
    const double re = r64();
    return {re, r64()};
  }
  std::string text(std::size_t width) {
    if (!take(width)) return {};
    std::string s(width, ' ');
    for (std::size_t i = 0; i < width; ++i) s[i] = static_cast<char>(b_[pos_ - width + i]);
    return std::string(trim_trailing(s));
  }
  void io(int& v) { v = i32(); }
  void io(bool& v) { v = log32(); }
  void io(double& v) { v = r64(); }
  void io(std::complex<double>& v) { v = c128(); }
  template <class T, std::size_t N>
  void io(std::array<T, N>& a) {
    for (T& v : a) io(v);
  }
  void text(std::string& s, std::size_t width) { s = text(width); }
  // All fields read and nothing left over.
  bool whole() const { return ok_ && pos_ == b_.size(); }

 private:
  bool take(std::size_t n) {
    if (!ok_ || b_.size() - pos_ < n) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }
  const std::vector<std::byte>& b_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

void report(std::string_view routine, std::string_view text, std::string_view file_name) {
  out_io(s_error, routine, std::string(text) + std::string(file_name));
}

// An open binary file being read: records in turn, with the bytes still
// unread, so that a count can be checked before anything is sized by it.
struct binary_in {
  int unit = 0;
  long long left = 0;
  std::vector<std::byte> buf;

  bool next() {
    if (record_io::read_unformatted(unit, buf) != 0) return false;
    left -= frame_bytes + static_cast<long long>(buf.size());
    return true;
  }
  // The next record, taken whole by `fields`.
  template <class Fields>
  bool record(Fields fields) {
    if (!next()) return false;
    record_in r(buf);
    fields(r);
    return r.whole();
  }
  // Whether n records of `bytes` each can still follow.
  bool can_hold(long long n, long long bytes) const {
    return n >= 0 && n <= left / (frame_bytes + bytes);
  }
};

bool open_for_reading(std::string_view file_name, std::string_view routine, binary_in& in,
                      const binary_open_tap& on_open) {
  int version = 0;
  if (!open_binary_file(file_name, "READ", in.unit, routine, version, on_open)) return false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(std::string(file_name), ec);
  in.left = ec ? 0 : static_cast<long long>(size) - (frame_bytes + 4);
  return true;
}

// Slot 0 (no master parameter) is stored as "!NULL".
std::string master_name(const ele_struct& ele, int slot) {
  return slot == 0 ? std::string("!NULL") : attribute_name2(ele, slot).str();
}

int master_slot(const ele_struct& ele, std::string_view name) {
  if (name.empty() || name == "!NULL") return 0;
  return std::max(0, attribute_index1(ele, name, nullptr, false));
}

// The map takes the data record read; the one it held before loses its link.
template <class Map, class Rec>
void attach(Map& map, Map& read, std::unique_ptr<Rec> rec) {
  if (map.ptr && map.ptr.counted() && --map.ptr->n_link == 0) delete map.ptr.get();
  map.ptr.reset();
  read.ptr.reset(rec.release());
  map = std::move(read);
}

// A writer's records after the version, in order; false at the first that
// cannot be written.
class binary_out {
 public:
  explicit binary_out(int unit) : unit_(unit) {}
  bool put(const record_out& r) {
    if (ok_ && record_io::write_unformatted(unit_, r.bytes()) != 0) ok_ = false;
    return ok_;
  }
  template <class Fields>
  bool record(Fields fields) {
    record_out r;
    fields(r);
    return put(r);
  }
  bool ok() const { return ok_; }

 private:
  int unit_;
  bool ok_ = true;
};

template <class Body>
void write_file(std::string_view file_name, std::string_view routine, bool& err_flag, Body body) {
  err_flag = true;
  int unit = 0;
  int version = binary_field_map_version;
  if (!open_binary_file(file_name, "WRITE", unit, routine, version)) return;
  binary_out out(unit);
  body(out);
  if (record_io::close_unit(unit, out.ok()) != 0 || !out.ok()) {
    report(routine, "ERROR WRITING FIELDMAP STRUCTURE. FILE: ", file_name);
    return;
  }
  err_flag = false;
}

// Runs `body` on the open file; on failure reports the read error. The file
// is closed either way.
template <class Body>
void read_file(std::string_view file_name, std::string_view routine, bool& err_flag, const binary_open_tap& on_open,
               Body body) {
  err_flag = true;
  binary_in in;
  if (!open_for_reading(file_name, routine, in, on_open)) return;
  const bool ok = body(in);
  record_io::close_unit(in.unit);
  if (!ok) {
    report(routine, "ERROR READING BINARY FIELDMAP FILE. FILE: ", file_name);
    return;
  }
  err_flag = false;
}

// ------------------------------------------------------------- layouts
// Each layout is one list of fields, run by the writer on a record_out and
// by the reader on a record_in, so the two cannot drift apart. `master` is
// the master parameter's name as stored.

template <class T, class Kind>
concept of_kind = std::same_as<std::remove_const_t<T>, Kind>;

template <class R, of_kind<cartesian_map_struct> M>
void header(R& r, M& m, std::string& master) {
  r.io(m.field_scale);
  r.io(m.r0);
  r.text(master, master_name_len);
  r.io(m.ele_anchor_pt);
  r.io(m.field_type);
}

template <class R, of_kind<cylindrical_map_struct> M>
void header(R& r, M& m, std::string& master) {
  r.io(m.field_scale);
  r.text(master, master_name_len);
  r.io(m.harmonic);
  r.io(m.phi0_fieldmap);
  r.io(m.theta0_azimuth);
  r.io(m.ele_anchor_pt);
  r.io(m.m);
  r.io(m.dz);
  r.io(m.r0);
}

template <class R, of_kind<grid_field_struct> M>
void header(R& r, M& m, std::string& master) {
  r.io(m.field_scale);
  r.text(master, master_name_len);
  r.io(m.ele_anchor_pt);
  r.io(m.phi0_fieldmap);
  r.io(m.dr);
  r.io(m.r0);
  r.io(m.harmonic);
  r.io(m.geometry);
  r.io(m.curved_ref_frame);
  r.io(m.field_type);
}

template <class R, of_kind<taylor_field_struct> M>
void header(R& r, M& m, std::string& master) {
  r.io(m.field_scale);
  r.text(master, master_name_len);
  r.io(m.curved_ref_frame);
  r.io(m.ele_anchor_pt);
  r.io(m.field_type);
  r.io(m.dz);
  r.io(m.r0);
  r.io(m.canonical_tracking);
}

template <class R, of_kind<cartesian_map_term1_struct> T>
void fields(R& r, T& t) {
  for (auto* v : {&t.coef, &t.kx, &t.ky, &t.kz, &t.x0, &t.y0, &t.phi_z}) r.io(*v);
  r.io(t.family);
  r.io(t.form);
}

template <class R, of_kind<cylindrical_map_term1_struct> T>
void fields(R& r, T& t) {
  r.io(t.e_coef);
  r.io(t.b_coef);
}

template <class R, of_kind<grid_field_pt1_struct> T>
void fields(R& r, T& p) {
  r.io(p.e);
  r.io(p.b);
}

template <class R, of_kind<em_taylor_term_struct> T>
void fields(R& r, T& t) {
  r.io(t.coef);
  r.io(t.exponent);
}

// One record per entry.
template <class T>
bool write_each(binary_out& out, const std::vector<T>& v) {
  for (const T& t : v)
    if (!out.record([&](record_out& r) { fields(r, t); })) return false;
  return true;
}

template <class T>
bool read_each(binary_in& in, std::vector<T>& v) {
  for (T& t : v)
    if (!in.record([&](record_in& r) { fields(r, t); })) return false;
  return true;
}

// ------------------------------------------------ the data after the header

// Cartesian and cylindrical: the term count and file name, then the terms.
template <class Rec>
void write_data(binary_out& out, std::string_view file_name, const Rec* rec) {
  const int n = rec ? rec->term.size() : 0;
  if (!out.record([&](record_out& r) { r.io(n); r.text(file_name, file_name_len); })) return;
  if (rec) write_each(out, rec->term.v);
}

template <class Rec>
bool read_data(binary_in& in, Rec& rec) {
  using term = typename decltype(rec.term.v)::value_type;
  int n = 0;
  if (!in.record([&](record_in& r) { r.io(n); r.text(rec.file, file_name_len); })) return false;
  if (!in.can_hold(n, term_bytes<term>)) return false;
  rec.term.allocated = true;
  rec.term.v.resize(static_cast<std::size_t>(n));
  return read_each(in, rec.term.v);
}

void write_data(binary_out& out, std::string_view file_name, const grid_field_pt_struct* rec) {
  // An absent array is written with empty bounds.
  bounded_array3d<grid_field_pt1_struct> none;
  const auto& pt = rec && rec->pt.allocated() ? rec->pt : none;
  if (!out.record([&](record_out& r) { r.io(pt.lb); r.io(pt.ub); r.text(file_name, file_name_len); })) return;
  for (int k = pt.lb[2]; k <= pt.ub[2]; ++k) {
    const bool ok = out.record([&](record_out& r) {
      for (int j = pt.lb[1]; j <= pt.ub[1]; ++j)
        for (int i = pt.lb[0]; i <= pt.ub[0]; ++i) fields(r, pt(i, j, k));
    });
    if (!ok) return;
  }
}

bool read_data(binary_in& in, grid_field_pt_struct& rec) {
  std::array<int, 3> lo{}, hi{};
  if (!in.record([&](record_in& r) { r.io(lo); r.io(hi); r.text(rec.file, file_name_len); })) return false;
  // Bounds in order (an empty dimension has its upper bound one below the
  // lower), and no more points than the file can still hold.
  std::array<long long, 3> n{};
  for (std::size_t d = 0; d < 3; ++d) {
    n[d] = static_cast<long long>(hi[d]) - lo[d] + 1;
    if (n[d] < 0 || n[d] > max_grid_points) return false;
  }
  const long long per_plane = n[0] * n[1];
  if (per_plane > max_grid_points || per_plane * n[2] > max_grid_points) return false;
  // One record per third index, even an empty one.
  if (n[2] * frame_bytes + per_plane * n[2] * grid_point_bytes > in.left) return false;
  rec.pt.resize(lo, hi);
  for (int k = lo[2]; k <= hi[2]; ++k) {
    const bool ok = in.record([&](record_in& r) {
      for (int j = lo[1]; j <= hi[1]; ++j)
        for (int i = lo[0]; i <= hi[0]; ++i) fields(r, rec.pt(i, j, k));
    });
    if (!ok) return false;
  }
  return true;
}

void write_data(binary_out& out, std::string_view file_name, const taylor_field_plane_struct* rec) {
  const bool any = rec && rec->plane.allocated && !rec->plane.v.empty();
  const int lo = any ? rec->plane.lbound() : 1;
  const int hi = any ? rec->plane.ubound() : 0;
  if (!out.record([&](record_out& r) { r.io(lo); r.io(hi); r.text(file_name, file_name_len); })) return;
  for (int ip = lo; ip <= hi; ++ip) {
    for (const em_taylor_struct& f : rec->plane(ip).field) {
      if (!out.record([&](record_out& r) { r.io(f.term.size()); }) || !write_each(out, f.term.v)) return;
    }
  }
}

bool read_data(binary_in& in, taylor_field_plane_struct& rec) {
  int lo = 0, hi = 0;
  if (!in.record([&](record_in& r) { r.io(lo); r.io(hi); r.text(rec.file, file_name_len); })) return false;
  const long long n_plane = static_cast<long long>(hi) - lo + 1;
  // Each plane holds at least its three count records.
  if (!in.can_hold(3 * n_plane, 4)) return false;
  if (n_plane > 0) {
    rec.plane.allocated = true;
    rec.plane.lb = lo;
    rec.plane.v.resize(static_cast<std::size_t>(n_plane));
  }
  for (auto& plane : rec.plane.v) {
    for (em_taylor_struct& f : plane.field) {
      int n = 0;
      if (!in.record([&](record_in& r) { r.io(n); }) || !in.can_hold(n, term_bytes<em_taylor_term_struct>))
        return false;
      if (n > 0) {
        f.term.allocated = true;
        f.term.v.resize(static_cast<std::size_t>(n));
      }
      if (!read_each(in, f.term.v)) return false;
    }
  }
  return true;
}

// ------------------------------------------------------ whole files

template <class Map>
void write_map(std::string_view file_name, std::string_view routine, const ele_struct& ele, const Map& map,
               bool& err_flag) {
  write_file(file_name, routine, err_flag, [&](binary_out& out) {
    std::string master = master_name(ele, map.master_parameter);
    if (out.record([&](record_out& r) { header(r, map, master); })) write_data(out, file_name, map.ptr.get());
  });
}

template <class Map>
void read_map(std::string_view file_name, std::string_view routine, const ele_struct& ele, Map& map,
              bool& err_flag, const binary_open_tap& on_open) {
  read_file(file_name, routine, err_flag, on_open, [&](binary_in& in) {
    Map m;
    std::string master;
    if (!in.record([&](record_in& r) { header(r, m, master); })) return false;
    m.master_parameter = master_slot(ele, master);
    auto rec = std::make_unique<std::remove_pointer_t<decltype(m.ptr.get())>>();
    if (!read_data(in, *rec)) return false;
    attach(map, m, std::move(rec));
    return true;
  });
}

}  // namespace

bool open_binary_file(std::string_view file_name, std::string_view action, int& unit, std::string_view routine_name,
                      int& version, const binary_open_tap& on_open) {
  const bool reading = action == "READ";
  if (!reading && action != "WRITE") {
    out_io(s_fatal, routine_name, "BAD ACTION FOR OPEN_BINARY_FILE: " + std::string(action));
    err_exit();
  }
  const std::string path(file_name);
  // Looked at before it is opened, as every input file is: the open of a
  // FIFO would wait for a writer, and a device is no map.
  if (reading) {
    if (const std::string why = record_io::input_file_refusal(path); !why.empty()) {
      unit = 0;
      out_io(s_error, routine_name, {"CANNOT OPEN FILE: " + path, why});
      return false;
    }
  }
  unit = lunget();
  record_io::open_options opts;
  opts.form = record_io::file_form::unformatted;
  opts.status = reading ? record_io::file_status::old : record_io::file_status::replace;
  opts.action = reading ? record_io::file_action::read : record_io::file_action::write;
  // Read back by later runs: in place only when whole.
  opts.atomic_replace = !reading;
  if (unit <= 0 || record_io::open_unit(unit, path, opts) != 0) {
    // The reason, as for every other file: what the name is, else the system's word.
    std::string why = unit <= 0 ? "no free unit" : reading ? record_io::input_file_refusal(path) : std::string();
    if (why.empty()) why = record_io::last_error();
    out_io(s_error, routine_name, {"CANNOT OPEN FILE: " + path, why});
    return false;
  }

  if (!reading) {
    record_out r;
    r.i32(version);
    if (record_io::write_unformatted(unit, r.bytes()) != 0) {
      record_io::close_unit(unit);
      report(routine_name, "ERROR WRITING VERSION NUMBER TO FIELDMAP BINARY FILE. FILE: ", file_name);
      return false;
    }
    return true;
  }

  if (on_open) on_open(unit);
  std::vector<std::byte> buf;
  if (record_io::read_unformatted(unit, buf) == 0) {
    record_in r(buf);
    const int v = r.i32();
    if (r.whole()) {
      version = v;
      if (version == binary_field_map_version) return true;
      record_io::close_unit(unit);
      report(routine_name, "VERSION NUMBER NOT RECOGNIZED. FILE: ", file_name);
      return false;
    }
  }
  record_io::close_unit(unit);
  report(routine_name, "ERROR READING VERSION NUMBER FROM BINARY FILE. FILE: ", file_name);
  return false;
}

void write_binary_cartesian_map(std::string_view file_name, const ele_struct& ele,
                                const cartesian_map_struct& cart_map, bool& err_flag) {
  write_map(file_name, "write_binary_cartesian_map", ele, cart_map, err_flag);
}

void read_binary_cartesian_map(std::string_view file_name, const ele_struct& ele, cartesian_map_struct& cart_map,
                               bool& err_flag, const binary_open_tap& on_open) {
  read_map(file_name, "read_binary_cartesian_map", ele, cart_map, err_flag, on_open);
}

void write_binary_cylindrical_map(std::string_view file_name, const ele_struct& ele,
                                  const cylindrical_map_struct& cl_map, bool& err_flag) {
  write_map(file_name, "write_binary_cylindrical_map", ele, cl_map, err_flag);
}

void read_binary_cylindrical_map(std::string_view file_name, const ele_struct& ele,
                                 cylindrical_map_struct& cl_map, bool& err_flag, const binary_open_tap& on_open) {
  read_map(file_name, "read_binary_cylindrical_map", ele, cl_map, err_flag, on_open);
}

void write_binary_grid_field(std::string_view file_name, const ele_struct& ele, const grid_field_struct& g_field,
                             bool& err_flag) {
  write_map(file_name, "write_binary_grid_field", ele, g_field, err_flag);
}

void read_binary_grid_field(std::string_view file_name, const ele_struct& ele, grid_field_struct& g_field,
                            bool& err_flag, const binary_open_tap& on_open) {
  read_map(file_name, "read_binary_grid_field", ele, g_field, err_flag, on_open);
}

void write_binary_taylor_field(std::string_view file_name, const ele_struct& ele,
                               const taylor_field_struct& t_field, bool& err_flag) {
  write_map(file_name, "write_binary_taylor_field", ele, t_field, err_flag);
}

void read_binary_taylor_field(std::string_view file_name, const ele_struct& ele, taylor_field_struct& t_field,
                              bool& err_flag, const binary_open_tap& on_open) {
  read_map(file_name, "read_binary_taylor_field", ele, t_field, err_flag, on_open);
}

}  // namespace kesp
