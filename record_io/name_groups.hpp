#pragma once
// Reading of named groups of name = value items ("&name ... /"): scalars,
// arrays, sections "a(lo:hi:stride)" (a bound left out is the array's),
// substrings of texts "t(2:4)", arrays of records by member (a(2)%f = 1) or
// as lists in member order, repeat counts, null values, logicals, quoted
// texts and "!" comments; a record end counts as a blank everywhere,
// between a name and its "=" too. A group is described by a table binding each item name to typed
// targets; values are converted by the list-directed rules. Members may be
// arrays or records themselves ("q%plate(2)%inner = 1"). A group is written
// back in the same form, so that reading the written records gives the same
// values.

#include <array>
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

struct name_group_item;

// One member of the values an item holds per index. A plain scalar or array
// item has one member with an empty name.
struct name_group_member {
  std::string name;                           // compared without regard to case
  std::function<read_target(int index)> at;   // target of this member of entry `index`
  std::size_t text_len = 0;                   // texts are cut to this width, each cut told (0: no limit)
  // A member that is an array or a record itself: its description within
  // entry `index` (its own name is the member's). `at` is then unused.
  std::function<name_group_item(int index)> nested;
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
  std::function<name_group_item(R&)> nested;  // set for an array or record member
};

// A member of R held in the field `m` (int, double, bool, std::string or
// std::complex<double>).
template <class R, class M>
name_group_field<R> group_field(std::string name, M R::*m, std::size_t text_len = 0) {
  return {std::move(name), [m](R& r) -> read_target { return &(r.*m); }, text_len, nullptr};
}

// A scalar item.
inline name_group_item group_scalar(std::string name, read_target target, std::size_t text_len = 0) {
  name_group_item it{std::move(name), false, 0, 0, {}};
  it.members.push_back({"", [target](int) { return target; }, text_len, nullptr});
  return it;
}

// An array item over `data`, whose first element has the index `lbound`.
template <class T, std::size_t E>
name_group_item group_array(std::string name, std::span<T, E> data, int lbound = 1, std::size_t text_len = 0) {
  name_group_item it{std::move(name), true, lbound, lbound + static_cast<int>(data.size()) - 1, {}};
  it.members.push_back(
      {"", [data, lbound](int i) -> read_target { return &data[static_cast<std::size_t>(i - lbound)]; }, text_len,
       nullptr});
  return it;
}

// An array of records over `data` (first index `lbound`) with the members
// `fields`, in the order a list of values fills them.
template <class R, std::size_t E>
name_group_item group_records(std::string name, std::span<R, E> data, int lbound,
                              std::initializer_list<name_group_field<R>> fields) {
  name_group_item it{std::move(name), true, lbound, lbound + static_cast<int>(data.size()) - 1, {}};
  for (const auto& f : fields) {
    name_group_member m{f.name, nullptr, f.text_len, nullptr};
    if (f.nested)
      m.nested = [data, lbound, n = f.nested](int i) { return n(data[static_cast<std::size_t>(i - lbound)]); };
    else
      m.at = [data, lbound, get = f.get](int i) { return get(data[static_cast<std::size_t>(i - lbound)]); };
    it.members.push_back(std::move(m));
  }
  return it;
}

// One record (not an array) with the members `fields`: "r%f = 1" or a list
// "r = 1, 2" in member order.
template <class R>
name_group_item group_record(std::string name, R& record, std::initializer_list<name_group_field<R>> fields) {
  name_group_item it{std::move(name), false, 0, 0, {}};
  for (const auto& f : fields) {
    name_group_member m{f.name, nullptr, f.text_len, nullptr};
    if (f.nested)
      m.nested = [&record, n = f.nested](int) { return n(record); };
    else
      m.at = [&record, get = f.get](int) { return get(record); };
    it.members.push_back(std::move(m));
  }
  return it;
}

// A member of R that is an array of values held in the field `m`, entry i
// in slot i, entries lbound..N-1 ("r%a(2) = 1", "r%a = 1, 2").
template <class R, class T, std::size_t N>
name_group_field<R> group_field_array(std::string name, std::array<T, N> R::*m, int lbound = 1,
                                      std::size_t text_len = 0) {
  name_group_field<R> f{name, nullptr, 0, nullptr};
  f.nested = [name, m, lbound, text_len](R& r) {
    std::span<T> all(r.*m);
    return group_array(name, all.subspan(static_cast<std::size_t>(lbound)), lbound, text_len);
  };
  return f;
}

// A member of R that is an array of records S held in the field `m`, entry i
// in slot i, entries lbound..N-1, with the members `fields` of S
// ("r%p(2)%inner = 1").
template <class R, class S, std::size_t N>
name_group_field<R> group_field_records(std::string name, std::array<S, N> R::*m, int lbound,
                                        std::initializer_list<name_group_field<S>> fields) {
  name_group_field<R> f{name, nullptr, 0, nullptr};
  f.nested = [name, m, lbound, fs = std::vector<name_group_field<S>>(fields)](R& r) {
    std::span<S> all(r.*m);
    name_group_item it{name, true, lbound, static_cast<int>(N) - 1, {}};
    const auto data = all.subspan(static_cast<std::size_t>(lbound));
    for (const auto& x : fs) {
      name_group_member mm{x.name, nullptr, x.text_len, nullptr};
      if (x.nested)
        mm.nested = [data, lbound, n = x.nested](int i) { return n(data[static_cast<std::size_t>(i - lbound)]); };
      else
        mm.at = [data, lbound, get = x.get](int i) { return get(data[static_cast<std::size_t>(i - lbound)]); };
      it.members.push_back(std::move(mm));
    }
    return it;
  };
  return f;
}

// One designator read ("TWISS%BETAX", "KICK(2:4)"): as written, in upper
// case and without blanks, with the number of the record on which its name
// stands.
struct name_group_designator {
  std::string text;
  long record = 0;
  friend bool operator==(const name_group_designator&, const name_group_designator&) = default;
};

// A text given longer than its member's width, kept cut to that width (or
// to the characters a substring selects).
struct name_group_cut {
  std::string item;   // the text as addressed, in upper case: "FRINGE_FILE%NAME", "STEERING(3)"
  long record = 0;    // the record on which the name of the designator stands
  std::size_t length = 0;  // the width the text takes
  std::string value;  // the text as given, without trailing blanks
  std::string reason; // what was wrong, without source, line and item
  friend bool operator==(const name_group_cut&, const name_group_cut&) = default;
};

// Outcome of reading one group.
struct name_group_status {
  int iostat = 0;       // 0 read, -1 the group was not found before the end of input, > 0 bad input
  std::string message;  // for iostat != 0: what was wrong, naming the source and the line
  long record = 0;      // number of the record where the read stopped: the group's end, or for an error
                        // the record on which the item's name stands (the bad text's own when no item)
  std::string item;     // for iostat > 0: the item as written ("rf_quad(5)%amp_h"), or the text that
                        // stands where a name should ("%"); empty when none
  std::string reason;   // for iostat > 0: what was wrong, without source, line and item
  std::vector<std::string> given;  // upper-case names of the items given at least one value, each once
  std::vector<name_group_designator> designators;  // every designator read, in order
  // Every text cut to its width, in order. Blanks past the width are no cut.
  // A reader that opens or compares the texts refuses them: a cut name names
  // another file.
  std::vector<name_group_cut> cuts;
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

// The records of the group with the values its targets hold: "&NAME", one
// record per item or member ("N = 3", "A = 1.5, 2.5", "R%F = 'text'",
// "L(2)%M = T"), then "/". Names in upper case, texts between apostrophes
// (inner ones doubled), reals with 17 significant digits, so that reading
// the records back gives the same values.
std::vector<std::string> write_name_group_records(const name_group& group);

// Writes those records to an open unit; 0, or the iostat of the failed write.
int write_name_group_unit(int unit, const name_group& group);

}  // namespace record_io
