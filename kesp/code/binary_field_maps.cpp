// Binary field-map files: writers and readers of the four map kinds.

#include "kesp/code/binary_field_maps.hpp"

#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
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
constexpr long long cartesian_term_bytes = 64;
constexpr long long cylindrical_term_bytes = 32;
constexpr long long grid_point_bytes = 96;
constexpr long long em_taylor_term_bytes = 16;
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
  // Whether n records of `bytes` each can still follow.
  bool can_hold(long long n, long long bytes) const {
    return n >= 0 && n <= left / (frame_bytes + bytes);
  }
};

bool open_for_reading(std::string_view file_name, std::string_view routine, binary_in& in) {
  int version = 0;
  if (!open_binary_file(file_name, "READ", in.unit, routine, version)) return false;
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
  record_io::close_unit(unit);
  if (!out.ok()) {
    report(routine, "ERROR WRITING FIELDMAP STRUCTURE. FILE: ", file_name);
    return;
  }
  err_flag = false;
}

// Runs `body` on the open file; on failure reports the read error. The file
// is closed either way.
template <class Body>
void read_file(std::string_view file_name, std::string_view routine, bool& err_flag, Body body) {
  err_flag = true;
  binary_in in;
  if (!open_for_reading(file_name, routine, in)) return;
  const bool ok = body(in);
  record_io::close_unit(in.unit);
  if (!ok) {
    report(routine, "ERROR READING BINARY FIELDMAP FILE. FILE: ", file_name);
    return;
  }
  err_flag = false;
}

}  // namespace

bool open_binary_file(std::string_view file_name, std::string_view action, int& unit, std::string_view routine_name,
                      int& version) {
  const bool reading = action == "READ";
  if (!reading && action != "WRITE") {
    out_io(s_fatal, routine_name, "BAD ACTION FOR OPEN_BINARY_FILE: " + std::string(action));
    err_exit();
  }
  unit = lunget();
  const std::string path(file_name);
  record_io::open_options opts;
  opts.form = record_io::file_form::unformatted;
  opts.status = reading ? record_io::file_status::old : record_io::file_status::replace;
  opts.action = reading ? record_io::file_action::read : record_io::file_action::write;
  if (unit <= 0 || record_io::open_unit(unit, path, opts) != 0) {
    report(routine_name, "CANNOT OPEN FILE: ", file_name);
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

// ----------------------------------------------------------- Cartesian

void write_binary_cartesian_map(std::string_view file_name, const ele_struct& ele,
                                const cartesian_map_struct& cart_map, bool& err_flag) {
  write_file(file_name, "write_binary_cartesian_map", err_flag, [&](binary_out& out) {
    record_out h;
    h.r64(cart_map.field_scale);
    for (double v : cart_map.r0) h.r64(v);
    h.text(master_name(ele, cart_map.master_parameter), master_name_len);
    h.i32(cart_map.ele_anchor_pt);
    h.i32(cart_map.field_type);
    if (!out.put(h)) return;

    const cartesian_map_term_struct* rec = cart_map.ptr.get();
    const int n = rec ? rec->term.size() : 0;
    record_out c;
    c.i32(n);
    c.text(file_name, file_name_len);
    if (!out.put(c)) return;
    for (int i = 0; i < n; ++i) {
      const cartesian_map_term1_struct& t = rec->term.v[static_cast<std::size_t>(i)];
      record_out r;
      for (double v : {t.coef, t.kx, t.ky, t.kz, t.x0, t.y0, t.phi_z}) r.r64(v);
      r.i32(t.family);
      r.i32(t.form);
      if (!out.put(r)) return;
    }
  });
}

void read_binary_cartesian_map(std::string_view file_name, const ele_struct& ele, cartesian_map_struct& cart_map,
                               bool& err_flag) {
  read_file(file_name, "read_binary_cartesian_map", err_flag, [&](binary_in& in) {
    cartesian_map_struct m;
    if (!in.next()) return false;
    record_in h(in.buf);
    m.field_scale = h.r64();
    for (double& v : m.r0) v = h.r64();
    const std::string master = h.text(master_name_len);
    m.ele_anchor_pt = h.i32();
    m.field_type = h.i32();
    if (!h.whole()) return false;
    m.master_parameter = master_slot(ele, master);

    auto rec = std::make_unique<cartesian_map_term_struct>();
    if (!in.next()) return false;
    record_in c(in.buf);
    const int n = c.i32();
    rec->file = c.text(file_name_len);
    if (!c.whole() || !in.can_hold(n, cartesian_term_bytes)) return false;
    rec->term.allocated = true;
    rec->term.v.resize(static_cast<std::size_t>(n));
    for (auto& t : rec->term.v) {
      if (!in.next()) return false;
      record_in r(in.buf);
      for (double* v : {&t.coef, &t.kx, &t.ky, &t.kz, &t.x0, &t.y0, &t.phi_z}) *v = r.r64();
      t.family = r.i32();
      t.form = r.i32();
      if (!r.whole()) return false;
    }
    attach(cart_map, m, std::move(rec));
    return true;
  });
}

// --------------------------------------------------------- cylindrical

void write_binary_cylindrical_map(std::string_view file_name, const ele_struct& ele,
                                  const cylindrical_map_struct& cl_map, bool& err_flag) {
  write_file(file_name, "write_binary_cylindrical_map", err_flag, [&](binary_out& out) {
    record_out h;
    h.r64(cl_map.field_scale);
    h.text(master_name(ele, cl_map.master_parameter), master_name_len);
    h.i32(cl_map.harmonic);
    h.r64(cl_map.phi0_fieldmap);
    h.r64(cl_map.theta0_azimuth);
    h.i32(cl_map.ele_anchor_pt);
    h.i32(cl_map.m);
    h.r64(cl_map.dz);
    for (double v : cl_map.r0) h.r64(v);
    if (!out.put(h)) return;

    const cylindrical_map_term_struct* rec = cl_map.ptr.get();
    const int n = rec ? rec->term.size() : 0;
    record_out c;
    c.i32(n);
    c.text(file_name, file_name_len);
    if (!out.put(c)) return;
    for (int i = 0; i < n; ++i) {
      const cylindrical_map_term1_struct& t = rec->term.v[static_cast<std::size_t>(i)];
      record_out r;
      r.c128(t.e_coef);
      r.c128(t.b_coef);
      if (!out.put(r)) return;
    }
  });
}

void read_binary_cylindrical_map(std::string_view file_name, const ele_struct& ele,
                                 cylindrical_map_struct& cl_map, bool& err_flag) {
  read_file(file_name, "read_binary_cylindrical_map", err_flag, [&](binary_in& in) {
    cylindrical_map_struct m;
    if (!in.next()) return false;
    record_in h(in.buf);
    m.field_scale = h.r64();
    const std::string master = h.text(master_name_len);
    m.harmonic = h.i32();
    m.phi0_fieldmap = h.r64();
    m.theta0_azimuth = h.r64();
    m.ele_anchor_pt = h.i32();
    m.m = h.i32();
    m.dz = h.r64();
    for (double& v : m.r0) v = h.r64();
    if (!h.whole()) return false;
    m.master_parameter = master_slot(ele, master);

    auto rec = std::make_unique<cylindrical_map_term_struct>();
    if (!in.next()) return false;
    record_in c(in.buf);
    const int n = c.i32();
    rec->file = c.text(file_name_len);
    if (!c.whole() || !in.can_hold(n, cylindrical_term_bytes)) return false;
    rec->term.allocated = true;
    rec->term.v.resize(static_cast<std::size_t>(n));
    for (auto& t : rec->term.v) {
      if (!in.next()) return false;
      record_in r(in.buf);
      t.e_coef = r.c128();
      t.b_coef = r.c128();
      if (!r.whole()) return false;
    }
    attach(cl_map, m, std::move(rec));
    return true;
  });
}

// ---------------------------------------------------------------- grid

void write_binary_grid_field(std::string_view file_name, const ele_struct& ele, const grid_field_struct& g_field,
                             bool& err_flag) {
  write_file(file_name, "write_binary_grid_field", err_flag, [&](binary_out& out) {
    record_out h;
    h.r64(g_field.field_scale);
    h.text(master_name(ele, g_field.master_parameter), master_name_len);
    h.i32(g_field.ele_anchor_pt);
    h.r64(g_field.phi0_fieldmap);
    for (double v : g_field.dr) h.r64(v);
    for (double v : g_field.r0) h.r64(v);
    h.i32(g_field.harmonic);
    h.i32(g_field.geometry);
    h.log32(g_field.curved_ref_frame);
    h.i32(g_field.field_type);
    if (!out.put(h)) return;

    // An absent array is written with empty bounds.
    bounded_array3d<grid_field_pt1_struct> none;
    const auto& pt = g_field.ptr && g_field.ptr->pt.allocated() ? g_field.ptr->pt : none;
    record_out b;
    for (int d = 0; d < 3; ++d) b.i32(pt.lb[static_cast<std::size_t>(d)]);
    for (int d = 0; d < 3; ++d) b.i32(pt.ub[static_cast<std::size_t>(d)]);
    b.text(file_name, file_name_len);
    if (!out.put(b)) return;
    for (int k = pt.lb[2]; k <= pt.ub[2]; ++k) {
      record_out r;
      for (int j = pt.lb[1]; j <= pt.ub[1]; ++j)
        for (int i = pt.lb[0]; i <= pt.ub[0]; ++i) {
          const grid_field_pt1_struct& p = pt(i, j, k);
          for (const auto& v : p.e) r.c128(v);
          for (const auto& v : p.b) r.c128(v);
        }
      if (!out.put(r)) return;
    }
  });
}

void read_binary_grid_field(std::string_view file_name, const ele_struct& ele, grid_field_struct& g_field,
                            bool& err_flag) {
  read_file(file_name, "read_binary_grid_field", err_flag, [&](binary_in& in) {
    grid_field_struct m;
    if (!in.next()) return false;
    record_in h(in.buf);
    m.field_scale = h.r64();
    const std::string master = h.text(master_name_len);
    m.ele_anchor_pt = h.i32();
    m.phi0_fieldmap = h.r64();
    for (double& v : m.dr) v = h.r64();
    for (double& v : m.r0) v = h.r64();
    m.harmonic = h.i32();
    m.geometry = h.i32();
    m.curved_ref_frame = h.log32();
    m.field_type = h.i32();
    if (!h.whole()) return false;
    m.master_parameter = master_slot(ele, master);

    auto rec = std::make_unique<grid_field_pt_struct>();
    if (!in.next()) return false;
    record_in b(in.buf);
    std::array<int, 3> lo{}, hi{};
    for (int& v : lo) v = b.i32();
    for (int& v : hi) v = b.i32();
    rec->file = b.text(file_name_len);
    if (!b.whole()) return false;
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
    rec->pt.resize(lo, hi);
    for (int k = lo[2]; k <= hi[2]; ++k) {
      if (!in.next()) return false;
      record_in r(in.buf);
      for (int j = lo[1]; j <= hi[1]; ++j)
        for (int i = lo[0]; i <= hi[0]; ++i) {
          grid_field_pt1_struct& p = rec->pt(i, j, k);
          for (auto& v : p.e) v = r.c128();
          for (auto& v : p.b) v = r.c128();
        }
      if (!r.whole()) return false;
    }
    attach(g_field, m, std::move(rec));
    return true;
  });
}

// -------------------------------------------------------------- Taylor

void write_binary_taylor_field(std::string_view file_name, const ele_struct& ele,
                               const taylor_field_struct& t_field, bool& err_flag) {
  write_file(file_name, "write_binary_taylor_field", err_flag, [&](binary_out& out) {
    record_out h;
    h.r64(t_field.field_scale);
    h.text(master_name(ele, t_field.master_parameter), master_name_len);
    h.log32(t_field.curved_ref_frame);
    h.i32(t_field.ele_anchor_pt);
    h.i32(t_field.field_type);
    h.r64(t_field.dz);
    for (double v : t_field.r0) h.r64(v);
    h.log32(t_field.canonical_tracking);
    if (!out.put(h)) return;

    const taylor_field_plane_struct* rec = t_field.ptr.get();
    const bool any = rec && rec->plane.allocated && !rec->plane.v.empty();
    const int lo = any ? rec->plane.lbound() : 1;
    const int hi = any ? rec->plane.ubound() : 0;
    record_out b;
    b.i32(lo);
    b.i32(hi);
    b.text(file_name, file_name_len);
    if (!out.put(b)) return;
    for (int ip = lo; ip <= hi; ++ip) {
      for (const em_taylor_struct& f : rec->plane(ip).field) {
        record_out c;
        c.i32(f.term.size());
        if (!out.put(c)) return;
        for (const em_taylor_term_struct& t : f.term.v) {
          record_out r;
          r.r64(t.coef);
          r.i32(t.exponent[0]);
          r.i32(t.exponent[1]);
          if (!out.put(r)) return;
        }
      }
    }
  });
}

void read_binary_taylor_field(std::string_view file_name, const ele_struct& ele, taylor_field_struct& t_field,
                              bool& err_flag) {
  read_file(file_name, "read_binary_taylor_field", err_flag, [&](binary_in& in) {
    taylor_field_struct m;
    if (!in.next()) return false;
    record_in h(in.buf);
    m.field_scale = h.r64();
    const std::string master = h.text(master_name_len);
    m.curved_ref_frame = h.log32();
    m.ele_anchor_pt = h.i32();
    m.field_type = h.i32();
    m.dz = h.r64();
    for (double& v : m.r0) v = h.r64();
    m.canonical_tracking = h.log32();
    if (!h.whole()) return false;
    m.master_parameter = master_slot(ele, master);

    auto rec = std::make_unique<taylor_field_plane_struct>();
    if (!in.next()) return false;
    record_in b(in.buf);
    const int lo = b.i32();
    const int hi = b.i32();
    rec->file = b.text(file_name_len);
    if (!b.whole()) return false;
    const long long n_plane = static_cast<long long>(hi) - lo + 1;
    // Each plane holds at least its three count records.
    if (!in.can_hold(3 * n_plane, 4)) return false;
    if (n_plane > 0) {
      rec->plane.allocated = true;
      rec->plane.lb = lo;
      rec->plane.v.resize(static_cast<std::size_t>(n_plane));
    }
    for (auto& plane : rec->plane.v) {
      for (em_taylor_struct& f : plane.field) {
        if (!in.next()) return false;
        record_in c(in.buf);
        const int n = c.i32();
        if (!c.whole() || !in.can_hold(n, em_taylor_term_bytes)) return false;
        if (n > 0) {
          f.term.allocated = true;
          f.term.v.resize(static_cast<std::size_t>(n));
        }
        for (em_taylor_term_struct& t : f.term.v) {
          if (!in.next()) return false;
          record_in r(in.buf);
          t.coef = r.r64();
          t.exponent[0] = r.i32();
          t.exponent[1] = r.i32();
          if (!r.whole()) return false;
        }
      }
    }
    attach(t_field, m, std::move(rec));
    return true;
  });
}

}  // namespace kesp
