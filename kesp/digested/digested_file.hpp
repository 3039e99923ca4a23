#pragma once
// The digested lattice file: a binary image of a parsed lattice that spares
// later runs the parse while its lattice files are unchanged, with the
// element and wall records it is made of.
//
// Unformatted sequential records (record_io), every field encoded on its own:
// int32 little-endian, logicals as int32 -1/0 (read by the low bit), real64,
// blank-padded texts of fixed width (never cut: a longer text stops the
// writing), and names of files, folders and lines of any length (their
// length, then their bytes). Readers check each record's length, each count against
// the bytes left, bounds for order, and every reference for an element and
// a map or wall already read; a damaged file is refused with its message,
// the file closed and `err_flag` true. Every index and code a record holds
// is checked against its table or the lattice read so far by the field list
// that reads it: a file whole but wrong is refused as unreadable. The last record holds a 64-bit sum
// of every byte before it, so that bytes changed or cut after writing are
// found before anything is read from them. Each lattice file's record holds
// the same sum of the bytes the parser read from it, with the file's status
// taken on the file it opened (a file rewritten within the second keeps its
// modification time, and often its size; one saved during the parse no
// longer holds what was read), and the name as written in the call with the
// folder it was taken in, so that a name that has come to lead to another
// file (a link set anew, a variable set otherwise) is found.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace kesp {

// Raised with every change of the records, so that an older file is parsed
// again rather than read.
inline constexpr int digested_file_version = 232;

// The sum a digested file closes with. Its bytes (length markers included)
// are read as little-endian 64-bit words dealt to four lanes in turn, the
// last words padded with zeros; each word enters its lane by xor, a
// multiplication by an odd constant and an xor-shift, and the four lanes and
// the byte count then enter one value the same way. Every step can be
// undone, so a change within one word always changes the sum. Under 0.1 ns
// a byte: a fifteenth of the time of a byte-wise FNV-1a.
class digested_sum {
 public:
  void add(const unsigned char* p, std::size_t n);
  std::uint64_t value() const;

 private:
  void add_block(const unsigned char* p);
  std::array<std::uint64_t, 4> lane_{1, 2, 3, 4};
  std::array<unsigned char, 32> pending_{};
  std::size_t n_pending_ = 0;
  std::uint64_t n_bytes_ = 0;
};

// The sum and count of the bytes the parser read from one lattice file.
struct source_read_struct {
  digested_sum sum;
  std::uint64_t n = 0;
  void add(std::span<const char> b) {
    sum.add(reinterpret_cast<const unsigned char*>(b.data()), b.size());
    n += b.size();
  }
};

// The open file of the file-level writer: unit, the lattice written and the
// elements of the current branch whose wakes were written whole.
struct digested_writer_struct {
  int unit = 0;
  const lat_struct* lat = nullptr;
  int ix_branch = 0;           // branch being written
  std::vector<int> wake_list;  // emptied at the start of each branch
  std::vector<std::pair<int, int>> wall_owners;  // (branch, element) of walls written whole or shared
  bool ok = true;              // false once a write failed
  bool cut = false;            // a text did not fit its field: nothing is written
  digested_sum sum;            // of the bytes written so far
};

// The open file of the file-level reader, with the bytes not yet read.
// Every index a record holds is checked against the lattice read so far
// (`lat`, the branch and element being read) as the record is read.
struct digested_reader_struct {
  int unit = 0;
  lat_struct* lat = nullptr;
  int ix_branch = 0;  // branch being read
  int ix_ele = -1;    // element being read, -1 between elements
  long long left = 0;
  std::vector<std::byte> buf;
  digested_sum sum;  // of the records read so far
  long n_records = 0;
  std::string path;                // for the note on a record that does not fit
  int note_level = 7;              // that note's level (s_error)
  std::string where;               // the part being read, for that note, between elements
  std::string misfit;              // why a record did not fit, once told
};

// Writes `lat` to `digested_name` (environment variables expanded) with the
// source entries file_names(1..n_files) ("!PRINT:" texts are kept as they
// are) and the parse settings. err_flag false once the file is complete.
// `sources` (parallel to file_names) tells how the parser named and read each
// file; a file without that account is described as it stands now.
void write_digested_kesp_file(std::string_view digested_name, lat_struct& lat, int n_files,
                              const sim_utils::bounded_array<std::string>* file_names,
                              const parse_settings_struct& digest_info, bool& err_flag,
                              const std::vector<lat_source_struct>* sources = nullptr);
// The same without parse settings (`extra` may be null).
void write_digested_kesp_file(std::string_view digested_name, lat_struct& lat, int n_files,
                              const sim_utils::bounded_array<std::string>* file_names,
                              const parse_settings_struct* extra, bool& err_flag,
                              const std::vector<lat_source_struct>* sources = nullptr);

// Fills `lat` (reinitialised first) from the digested file. inc_version is
// the version found (-1 when none); err_flag true when `lat` must not be
// used. With `parser_calling` the sources are checked for changes and the
// reasons for refusing a file are told at information level. A file whose
// closing sum does not match its bytes is refused like a stale one; the
// sum is taken on the file the reader has open, so that it and the records
// read are one file's. A `use_line` not blank must be the lattice's USE
// line (case ignored). A file refused at any point, stale or unreadable,
// leaves the process as it found it: the custom-attribute names, kesp_com
// and the Taylor library are set only when the whole file is taken. With
// `parser_calling` the lattice read must also pass the parser's sanity
// check (run without its messages), as a parsed one must.
void read_digested_kesp_file(std::string_view digested_file, lat_struct& lat, int& inc_version, bool& err_flag,
                             bool parser_calling = false, std::string_view use_line = "");

// One element record; shared maps, equal walls and equal wakes of earlier
// elements are written as references. Blank field-map file names are
// reported and replaced by a generated one, hence the non-const element.
void write_this_ele(ele_struct& ele, digested_writer_struct& w);
// Reads one element record into `ele` (in its initial state and tied to its
// branch); ix_ele is used in messages. On failure the file is closed.
void read_this_ele(ele_struct& ele, int ix_ele, bool& err_flag, digested_reader_struct& r);

// One wall record: WN = 0 alone when !wall_present.
void write_this_wall3d(const wall3d_list* wall3d, bool wall_present, digested_writer_struct& w);
// Reads one wall record; WN = 0 leaves `wall3d` as it was. On failure the
// file is closed.
void read_this_wall3d(link_ptr<wall3d_list>& wall3d, bool& err_flag, digested_reader_struct& r);

}  // namespace kesp
