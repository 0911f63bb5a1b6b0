#pragma once
// One field table per configuration record: the JSON key of each member, in
// the order the files write them, and whether an empty text leaves its key
// out. The JSON reader, the JSON writer and the API's port-list form are all
// driven by these tables (record_json.hpp), so a field is named only here.
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tansel::config {

enum class WhenEmpty { kWrite, kOmit };

template <class Record, class T>
struct Field {
  std::string_view key;  // the JSON key, which may differ from the member's name
  T Record::*member;
  WhenEmpty when_empty = WhenEmpty::kWrite;
};
template <class Record, class T>
Field(std::string_view, T Record::*, WhenEmpty = WhenEmpty::kWrite) -> Field<Record, T>;

// Specialised next to each record (models.hpp) with
// `static constexpr std::tuple fields{Field{...}, ...};`.
template <class Record>
struct RecordFields;

template <class T>
concept DescribedRecord = requires { RecordFields<T>::fields; };

// Calls `visit(field)` for each field of `Record`, in table order.
template <DescribedRecord Record, class Visit>
constexpr void ForEachField(Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field), ...); }, RecordFields<Record>::fields);
}

// Whether `field` is the table entry of `member`.
template <class Record, class T, class U>
constexpr bool IsField(const Field<Record, T>& field, U Record::*member) {
  if constexpr (std::is_same_v<T, U>) {
    return field.member == member;
  } else {
    return false;
  }
}

}  // namespace tansel::config
