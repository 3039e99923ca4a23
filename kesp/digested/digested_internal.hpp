#pragma once
// What the parts of the digested file share beyond the codec and the field
// lists, private to kesp/digested: the source entries, the sum, the
// framing of records with the reader's refusals, the shared maps of
// elements, and the reader's guard of the state it sets.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kesp/digested/digested_codec.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "sim_utils/io/output_mod.hpp"

namespace kesp::digested_detail {

// ------------------------------------ source entries: digested_sources.cpp

// Status triple of a file as stored: low 32 bits of inode and modification
// time, the size or -1 above the int32 range; zeros when not available.
struct file_status {
  int inode = 0;
  int size = 0;
  int mtime = 0;
  bool exists = false;
};

file_status stored_status(std::uint64_t inode, long long size, long long mtime);
file_status status_of(const std::string& path);

// One source entry as stored: its name and status, the sum and count of the
// bytes read, and how it was named (call level, text as written, folders,
// variables, the name opened before links are followed).
struct source_record {
  std::string name;
  int inode = 0, size = 0, mtime = 0;
  std::uint64_t contents = 0, n_read = 0;
  int level = 0;
  std::string text, folder, local_folder, vars, opened;
};

template <class IO, class R>
void io_source(IO& io, R& s) {
  io.name(s.name);
  io.i32(s.inode);
  io.i32(s.size);
  io.i32(s.mtime);
  io.u64(s.contents);
  io.u64(s.n_read);
  io.i32(s.level);
  for (auto* t : {&s.text, &s.folder, &s.local_folder, &s.vars, &s.opened}) io.name(*t);
}

// Absolute form of a path with "." and ".." pieces taken as the system
// takes them, as the parser names its files.
std::string full_path(const std::string& name);
// The digested file's name as both the writer and the reader open it.
std::string digested_path(std::string_view name);

// The staleness test of one source entry (only when the parser reads).
struct staleness {
  std::string prefix_in;
  std::string prefix_out;
  bool stale = false;

  void note(std::initializer_list<std::string_view> lines);

  // A stored name as it stands when the folder that holds the digested file
  // and the lattice files has moved.
  std::string moved(const std::string& stored) const;

  void check(const source_record& s, const std::string& d);
};

// ------------------------------------------ the sum: digested_checksum.cpp

// Adds one record as record_io frames it.
void sum_record(digested_sum& sum, std::span<const std::byte> payload);
// The sum of a file's first `limit` bytes (all of them by default), taken as
// the closing sum is, with their count; none when they cannot all be read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> contents_sum(const std::string& path,
                                                                    std::uint64_t limit = UINT64_MAX);
// Whether the file open on r's unit ends in a record holding the sum of all
// records before it (the unit then stands after record V again).
bool checksum_matches(digested_reader_struct& r);

// -------------------------------------------- records: digested_frames.cpp

bool write_rec(digested_writer_struct& w, const put& p);

template <class F>
void write1(digested_writer_struct& w, F fn) {
  put p;
  fn(p);
  write_rec(w, p);
}

bool next(digested_reader_struct& r);
void close_reader(digested_reader_struct& r);
// The reader's notes when a file whose sum matched is refused; each closes
// the file.
void refuse_at(digested_reader_struct& r, const std::string& place, const std::string& why);
void refuse_misfit(digested_reader_struct& r, const std::string& why);
bool misfit_told(digested_reader_struct& r);
void refuse_file(digested_reader_struct& r, std::string_view why);

// Reads one record and fills it by fn; false when it is missing, short,
// longer than its fields or holds an index that does not fit.
template <class F>
bool read1(digested_reader_struct& r, F fn) {
  if (!next(r)) return false;
  get g(r.buf, r);
  fn(g);
  if (!g.misfit().empty()) refuse_misfit(r, g.misfit());
  return g.whole();
}

// Whether n entries of at least `bytes` each (frames included) can still
// be in the file.
bool fits(const digested_reader_struct& r, long long n, long long bytes);

// Makes `list` n entries long, each filled from one record by `io`; false
// when a record is missing or of the wrong length.
template <class L, class F>
bool read_entries(digested_reader_struct& r, L& list, int n, F io) {
  list = {};
  list.allocated = true;
  list.v.resize(static_cast<std::size_t>(n));
  for (auto& e : list.v)
    if (!read1(r, [&](get& g) { io(g, e); })) return false;
  return true;
}

// Cells of the box lo..hi; -1 when an extent is negative or the box holds
// more than max_cells.
long long box_cells(const std::array<int, 3>& lo, const std::array<int, 3>& hi);

// ---------------------------------------- walls and field maps of elements

// Whether two wall lists are equal, so that the later is written as a
// reference to the earlier (digested_walls.cpp).
bool same_wall_list(const wall3d_list& a, const wall3d_list& b);

// The maps of one kind an element holds.
template <class M>
const sim_utils::bounded_array<M>& maps_of(const ele_struct& e);
template <>
inline const sim_utils::bounded_array<cartesian_map_struct>& maps_of(const ele_struct& e) {
  return e.cartesian_map;
}
template <>
inline const sim_utils::bounded_array<cylindrical_map_struct>& maps_of(const ele_struct& e) {
  return e.cylindrical_map;
}
template <>
inline const sim_utils::bounded_array<grid_field_struct>& maps_of(const ele_struct& e) {
  return e.grid_field;
}
template <>
inline const sim_utils::bounded_array<taylor_field_struct>& maps_of(const ele_struct& e) {
  return e.taylor_field;
}

// ------------------------- the reader's checks: digested_reader_checks.cpp

// The codes of an element that fit their tables each but not this element;
// "" when everything fits.
std::string element_misfit(const ele_struct& ele);

// What reading a file sets beyond the lattice (the custom-attribute names
// of the attribute table, the kesp_com settings, the Taylor library's
// order), as it was when reading began: put back unless the file is taken,
// whichever way the reader returns.
class reader_globals {
 public:
  reader_globals();
  reader_globals(const reader_globals&) = delete;
  reader_globals& operator=(const reader_globals&) = delete;
  ~reader_globals();
  void taken() { taken_ = true; }

 private:
  kesp_common_struct kesp_ = kesp_com;
  vok_common_struct vok_ = vok_com;
  std::vector<attrib_entry_struct> custom_;  // keys 1..n_key, custom indices 1..40
  bool taken_ = false;
};

// The first entry of a custom-attribute name list that the table does not
// hold as listed (after the list was replayed); 0 when every one stands.
int first_name_not_held(const sim_utils::bounded_array<int>& ix_list,
                        const sim_utils::bounded_array<std::string>& name_list);

}  // namespace kesp::digested_detail
