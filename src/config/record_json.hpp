#pragma once
// The JSON forms of the described records, driven by their field tables
// (fields.hpp): a field table's order is the key order, `WhenEmpty::kOmit`
// texts leave no key when empty, a list or map never filled is null.
//
// Reading is lenient, as every file and form of the system is read: keys match
// ignoring letter case, unknown keys are ignored, and a value of the wrong type
// leaves only its own field empty (a section of the wrong type reads as never
// filled).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "config/fields.hpp"
#include "util/json_read.hpp"

namespace tansel::config {

template <class T>
struct IsOptionalList : std::false_type {};
template <class T>
struct IsOptionalList<std::optional<std::vector<T>>> : std::true_type {};

template <class T>
struct IsOptionalMap : std::false_type {};
template <class T>
struct IsOptionalMap<std::optional<std::map<std::string, T>>> : std::true_type {};

template <DescribedRecord Record>
boost::json::value WriteRecord(const Record& record);
template <DescribedRecord Record>
Record ReadRecord(const boost::json::value& v);

// The JSON value of one field's content.
template <class T>
boost::json::value WriteValue(const T& value) {
  if constexpr (DescribedRecord<T>) {
    return WriteRecord(value);
  } else if constexpr (IsOptionalList<T>::value) {
    if (!value) return nullptr;
    boost::json::array a;
    a.reserve(value->size());
    for (const auto& e : *value) a.push_back(WriteValue(e));
    return a;
  } else if constexpr (IsOptionalMap<T>::value) {
    // std::map iterates its keys sorted as texts, which is the order the files use.
    if (!value) return nullptr;
    boost::json::object o;
    for (const auto& [key, e] : *value) o.emplace(key, WriteValue(e));
    return o;
  } else {
    return boost::json::value(value);
  }
}

// Appends `field` of `record` to `o` as the files write it.
template <class Record, class T>
void PutField(boost::json::object& o, const Field<Record, T>& field, const Record& record) {
  const T& value = record.*field.member;
  if constexpr (std::is_same_v<T, std::string>) {
    if (field.when_empty == WhenEmpty::kOmit && value.empty()) return;
  }
  o.emplace(field.key, WriteValue(value));
}

template <DescribedRecord Record>
boost::json::value WriteRecord(const Record& record) {
  boost::json::object o;
  ForEachField<Record>([&](const auto& field) { PutField(o, field, record); });
  return o;
}

// Reads the member `key` of `o` into `out`, which starts empty.
template <class T>
void ReadValue(const boost::json::object& o, std::string_view key, T& out) {
  if constexpr (DescribedRecord<T>) {
    if (const auto* v = util::FieldCI(o, key)) out = ReadRecord<T>(*v);
  } else if constexpr (IsOptionalList<T>::value) {
    const auto* v = util::FieldCI(o, key);
    const auto* a = v ? v->if_array() : nullptr;
    if (!a) return;
    using Element = typename T::value_type::value_type;
    out.emplace();
    out->reserve(a->size());
    for (const auto& e : *a) out->push_back(ReadRecord<Element>(e));
  } else if constexpr (IsOptionalMap<T>::value) {
    const auto* v = util::FieldCI(o, key);
    const auto* m = v ? v->if_object() : nullptr;
    if (!m) return;
    using Element = typename T::value_type::mapped_type;
    out.emplace();
    for (const auto& kv : *m) (*out)[std::string(kv.key())] = ReadRecord<Element>(kv.value());
  } else {
    util::ReadField(o, key, out);
  }
}

template <DescribedRecord Record>
Record ReadRecord(const boost::json::value& v) {
  Record record;
  const auto* o = v.if_object();
  if (!o) return record;
  ForEachField<Record>([&](const auto& field) { ReadValue(*o, field.key, record.*field.member); });
  return record;
}

}  // namespace tansel::config
