#pragma once
// Reading of named groups of name = value items ("&name ... /"): scalars,
// arrays, arrays of records by member (a(2)%f = 1) or as lists in member
// order, repeat counts, null values, logicals, quoted texts and "!"
// comments. A group is described by a table binding each item name to typed
// targets; values are converted by the list-directed rules.

#include <complex>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record_io/list_directed.hpp"

namespace record_io {

// One member of the values an item holds per index. A plain scalar or array
// item has one member with an empty name.
struct name_group_member {
  std::string name;                           // compared without regard to case
  std::function<read_target(int index)> at;   // target of this member of entry `index`
  std::size_t text_len = 0;                   // texts are cut to this width (0: no limit)
};

// One item of a group. A scalar has is_array false and is reached by at(0).
struct name_group_item {
  std::string name;  // compared without regard to case
  bool is_array = false;
  int lbound = 1;    // arrays: valid indices lbound..ubound
  int ubound = 0;
  std::vector<name_group_member> members;
};

struct name_group {
  std::string name;  // without the "&"; compared without regard to case
  std::vector<name_group_item> items;
};

// How one member of a record type R is reached.
template <class R>
struct name_group_field {
  std::string name;
  std::function<read_target(R&)> get;
  std::size_t text_len = 0;
};

// A member of R held in the field `m` (int, double, bool, std::string or
// std::complex<double>).
template <class R, class M>
name_group_field<R> group_field(std::string name, M R::*m, std::size_t text_len = 0) {
  return {std::move(name), [m](R& r) -> read_target { return &(r.*m); }, text_len};
}

// A scalar item.
inline name_group_item group_scalar(std::string name, read_target target, std::size_t text_len = 0) {
  name_group_item it{std::move(name), false, 0, 0, {}};
  it.members.push_back({"", [target](int) { return target; }, text_len});
  return it;
}

// An array item over `data`, whose first element has the index `lbound`.
template <class T, std::size_t E>
name_group_item group_array(std::string name, std::span<T, E> data, int lbound = 1, std::size_t text_len = 0) {
  name_group_item it{std::move(name), true, lbound, lbound + static_cast<int>(data.size()) - 1, {}};
  it.members.push_back({"", [data, lbound](int i) -> read_target { return &data[static_cast<std::size_t>(i - lbound)]; },
                        text_len});
  return it;
}

// An array of records over `data` (first index `lbound`) with the members
// `fields`, in the order a list of values fills them.
template <class R, std::size_t E>
name_group_item group_records(std::string name, std::span<R, E> data, int lbound,
                              std::initializer_list<name_group_field<R>> fields) {
  name_group_item it{std::move(name), true, lbound, lbound + static_cast<int>(data.size()) - 1, {}};
  for (const auto& f : fields) {
    it.members.push_back({f.name,
                          [data, lbound, get = f.get](int i) { return get(data[static_cast<std::size_t>(i - lbound)]); },
                          f.text_len});
  }
  return it;
}

// One record (not an array) with the members `fields`: "r%f = 1" or a list
// "r = 1, 2" in member order.
template <class R>
name_group_item group_record(std::string name, R& record, std::initializer_list<name_group_field<R>> fields) {
  name_group_item it{std::move(name), false, 0, 0, {}};
  for (const auto& f : fields)
    it.members.push_back({f.name, [&record, get = f.get](int) { return get(record); }, f.text_len});
  return it;
}

// Outcome of reading one group.
struct name_group_status {
  int iostat = 0;       // 0 read, -1 the group was not found before the end of input, > 0 bad input
  std::string message;  // for iostat != 0: what was wrong, naming the source and the line
};

// Reads the group `group.name` from the records of `next_record`: records
// before "&name" (and other groups) are skipped; the group ends at "/" or
// "&end". Items not given keep their values; a bad item stops the read with
// the targets set so far kept. `source_name` names the input in messages;
// the first record is numbered `first_record`.
name_group_status read_name_group(const record_source& next_record, const name_group& group,
                                  std::string_view source_name, long first_record = 1);

// The same over one text (records separated by '\n').
name_group_status read_name_group_string(std::string_view text, const name_group& group,
                                         std::string_view source_name = "text");

// The same from the formatted records of an open unit, from its current
// position; messages name the unit's file.
name_group_status read_name_group_unit(int unit, const name_group& group);

}  // namespace record_io
