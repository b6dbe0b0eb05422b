// The reading of a record list file (the history's items, the activity's
// entries): an object holding one list under `field`. A damaged record is
// left out and counted; a file that is not such an object is an error.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vocira/core/atomic_file.hpp"
#include "vocira/core/damaged_file.hpp"
#include "vocira/core/json.hpp"
#include "vocira/core/result.hpp"

namespace vocira_core::record_list {

template <typename Record>
using ReadRecord = Result<Record> (*)(const json::Json& value);

template <typename Record>
Result<std::vector<Record>> read(std::string_view text, std::string_view field, ReadRecord<Record> read_record,
                                 Skipped& skipped) {
  auto document = json::parse_strict(text);
  if (!document) return Err(document.error());
  if (!document->is_object()) return Err("expected an object, found " + json::describe(*document));
  const auto it = document->find(field);
  if (it == document->end()) return Err("missing field \"" + std::string(field) + "\"");
  if (!it->is_array()) return Err("expected an array, found " + json::describe(*it));
  std::vector<Record> records;
  records.reserve(it->size());
  for (const json::Json& value : *it) {
    auto record = read_record(value);
    if (record) {
      records.push_back(std::move(*record));
    } else {
      skipped.add(records.size() + skipped.count, std::move(record.error()));
    }
  }
  return records;
}

// The whole list, or the first error (a skipped record fails the parse).
template <typename List, typename Record>
Result<List> parse(std::string_view text, std::string_view field, ReadRecord<Record> read_record,
                   std::vector<Record> List::*records) {
  Skipped skipped;
  auto read_records = read(text, field, read_record, skipped);
  if (!read_records) return Err(std::move(read_records.error()));
  if (skipped.count != 0) return Err(skipped.text());
  List list;
  list.*records = std::move(*read_records);
  return list;
}

// What can be read of the file; a damaged file is moved aside (and an empty
// list used when nothing could be read).
template <typename List, typename Record>
Loaded<List> load(const std::filesystem::path& path, std::string_view field, ReadRecord<Record> read_record,
                  std::vector<Record> List::*records) {
  Loaded<List> loaded{List{}, std::nullopt};
  auto text = read_file(path);
  if (!text) {
    if (is_regular_file_here(path)) loaded.damaged = keep_damaged_file(path, std::move(text.error()));
    return loaded;
  }
  Skipped skipped;
  auto read_records = read(*text, field, read_record, skipped);
  if (!read_records) {
    loaded.damaged = keep_damaged_file(path, std::move(read_records.error()));
    return loaded;
  }
  loaded.value.*records = std::move(*read_records);
  if (skipped.count != 0) loaded.damaged = keep_damaged_file(path, skipped.text());
  return loaded;
}

}  // namespace vocira_core::record_list
