#pragma once
// Lines and lists: reading member and argument lists into the sequence table,
// expanding a line into the elements of a branch, forks into further
// branches, and tying the passes of multipass lines to their lords.
//
// Index conventions of the name tables passed to the expansion (those of
// find_indexx2 with n_min 0 and find_indexx1):
//   in_name    names of the definitions of in_lat, from 0;
//   in_indexx  as long as in_name; in_indexx[k] is the slot (from 0) of the
//              k-th name in sorted order;
//   seq_name   sequence names, from 1 (slot 0 unused), one per record in use;
//   seq_indexx as long as seq_name; seq_indexx[k], k >= 1, is the slot (from
//              1) of the k-th name in sorted order.
// A sequence name not found gives 0, an element name not found -1.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace kesp {

inline constexpr int max_expand_levels = 40;  // depth of the expansion stack
// Most elements one expansion may give: a sane count, lowered to what the
// memory of this machine holds when that is less.
std::int64_t max_expanded_elements();
inline constexpr int max_line_args = 20;      // arguments in one list
inline constexpr int multipass_mark_scale = 1000000;

// The sign prefixes of one member ("-S" reflect, "--S" also orientation -1).
// parser_mod.hpp's sequence_member_struct has no room for them, so they are
// kept here in step with the sequence table: member_sign[iseq][j] belongs to
// parse_context.sequence(iseq).member(j) (slot 0 of each row unused).
struct sequence_member_sign_struct {
  bool reflect = false;
  int orientation = 1;
};

struct sequence_side_struct {
  std::vector<std::vector<sequence_member_sign_struct>> member_sign;
};

inline sequence_side_struct sequence_side;

// Signs of member j of sequence iseq (the defaults when none were recorded).
sequence_member_sign_struct member_sign(int iseq, int j);

// One level of the expansion stack.
struct expand_level_struct {
  std::string name;  // 40
  int ix_seq = 0;
  int ix_member = 0;
  int rep_count = 0;  // repetitions still to take of the current member
  int direction = 1;
  int orientation = 1;
  std::string tag;  // 40
  bool multipass = false;
};

// One element of an expanded line.
struct used_ele_struct {
  std::string name;  // 40
  std::string tag;   // 40
  int ix_multipass = 0;
  int orientation = 1;
  int ix_ele_in_in_lat = -1;
};

// ------------------------------------------------------------ member lists

// Reads "a, b, ...)" just after the opening parenthesis into arg_list. On
// failure ("BAD ARGUMENT LIST FOR: " + seq_name, or more than 20 arguments)
// err_flag is true and arg_list is untouched.
void get_sequence_args(std::string_view seq_name, std::vector<std::string>& arg_list, char& delim,
                       bool& err_flag);

// Reads the member list "(...)" of sequence(iseq), whose name, type,
// multipass flag (and for a replacement line dummy_arg and current_arg) the
// caller has set. Every nested sub-line becomes a record "#Internal..." at
// the next index: iseq ends at the last record filled, and the table grows
// when it has no room. top_level: called from the statement level.
void parse_line_or_list(sim_utils::bounded_array<sequence_struct>& sequence, int& iseq, lat_struct& in_lat,
                        bool top_level);

// ---------------------------------------------------------------- expansion

// Expands use_name into a new branch of lat (the main branch while it has no
// elements) followed by an END marker unless no_end_marker; n_ele_use is the
// number of elements expanded. With expanded_names only their names are
// returned and lat is left alone.
void parser_expand_line(lat_struct& lat, std::string_view use_name,
                        sim_utils::bounded_array<sequence_struct>& sequence, const std::vector<std::string>& in_name,
                        const std::vector<int>& in_indexx, const std::vector<std::string>& seq_name,
                        const std::vector<int>& seq_indexx, lat_struct& in_lat, int& n_ele_use, bool no_end_marker,
                        std::vector<std::string>* expanded_names = nullptr);

// Finds (NEW_BRANCH 0, same target line) or makes the branch fork_ele leads
// to, sets its IX_TO_BRANCH and puts the TO_ELEMENT name (from plat) into its
// aux_name. fork_ele is read before lat grows; it is not used afterwards.
void parser_add_branch(ele_struct& fork_ele, lat_struct& lat, sim_utils::bounded_array<sequence_struct>& sequence,
                       const std::vector<std::string>& in_name, const std::vector<int>& in_indexx,
                       const std::vector<std::string>& seq_name, const std::vector<int>& seq_indexx,
                       bool no_end_marker, lat_struct& in_lat, parser_lat_struct& plat, bool& created_new_branch,
                       std::string* new_branch_name = nullptr);

// Sets IX_TO_ELEMENT of every fork and photon fork of lat.
void parser_identify_fork_to_element(lat_struct& lat);

// ---------------------------------------------------------------- multipass

// One multipass lord (a copy of lord_template, else of the first pass
// element) over the elements of m_slaves, pass 1 first; one pass does
// nothing. Slaves are renamed NAME\i (super slaves NAME\i#k).
void add_this_multipass(lat_struct& lat, const std::vector<lat_ele_loc_struct>& m_slaves,
                        const ele_struct* lord_template = nullptr);

// Renumbers drift pieces NAME#n so plain and multipass pieces share one count.
void drift_multipass_name_correction(lat_struct& lat);

}  // namespace kesp
