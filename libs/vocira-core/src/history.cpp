/*
 * Keeps a list of history items, newest first, and moves it to and from JSON. Reading goes through
 * record_list, which is given the key "items", read_item for one element and the member to fill;
 * writing builds the same shape here. The keys in read_item and to_json must therefore change
 * together, or saved entries stop being readable.
 */
#include "vocira/core/history.hpp"

#include <time.h>

#include "record_list.hpp"
#include "vocira/core/atomic_file.hpp"
#include "vocira/core/json.hpp"

namespace vocira_core::history {
namespace {

using json::Json;

// Reads the fields one after another and returns the first error, so the item is filled only once
// all nine have passed. Unknown keys are not looked at.
Result<HistoryItem> read_item(const Json& value) {
  if (!value.is_object()) return Err("expected an object, found " + json::describe(value));
  HistoryItem item;
  auto id = json::required_u64(value, "id");
  if (!id) return Err(id.error());
  auto timestamp = json::required_u64(value, "timestampMs");
  if (!timestamp) return Err(timestamp.error());
  auto text = json::required_string(value, "text");
  if (!text) return Err(text.error());
  auto raw_text = json::required_string(value, "rawText");
  if (!raw_text) return Err(raw_text.error());
  auto app_name = json::optional_string_or_null(value, "appName");
  if (!app_name) return Err(app_name.error());
  auto engine = json::required_string(value, "engine");
  if (!engine) return Err(engine.error());
  auto audio = json::required_u64(value, "audioMs");
  if (!audio) return Err(audio.error());
  auto processing = json::required_u64(value, "processingMs");
  if (!processing) return Err(processing.error());
  auto pasted = json::optional_bool(value, "pasted");
  if (!pasted) return Err(pasted.error());
  item.id = *id;
  item.timestamp_ms = *timestamp;
  item.text = std::move(*text);
  item.raw_text = std::move(*raw_text);
  item.app_name = std::move(*app_name);
  item.engine = std::move(*engine);
  item.audio_ms = *audio;
  item.processing_ms = *processing;
  // An absent "pasted" means true, which is why to_json writes the key only when it is false.
  item.pasted = pasted->value_or(true);
  return item;
}

}  // namespace

std::uint64_t now_ms() {
  timespec now{};
  // A failed clock call or a time before 1970 gives 0; the negative test must come before the
  // unsigned cast, which would turn it into a huge number.
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  // For example, 12 s and 345,678,901 ns give 12,000 + 345 = 12,345.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

Result<History> History::parse(std::string_view text) {
  return record_list::parse(text, "items", &read_item, &History::items);
}

Loaded<History> History::load(const std::filesystem::path& path) {
  return record_list::load(path, "items", &read_item, &History::items);
}

void History::push(HistoryItem item) {
  items.insert(items.begin(), std::move(item));
  // New items enter at the front, so cutting the tail drops the oldest.
  if (items.size() > kMaxItems) items.resize(kMaxItems);
}

bool History::remove(std::uint64_t id) {
  const auto before = items.size();
  // Erases all items with this id, should it occur twice; the size comparison then tells whether
  // there was one.
  std::erase_if(items, [id](const HistoryItem& item) { return item.id == id; });
  return items.size() != before;
}

std::string History::to_json() const {
  Json list = Json::array();
  for (const auto& item : items) {
    Json object = Json::object();
    object["id"] = item.id;
    object["timestampMs"] = item.timestamp_ms;
    object["text"] = item.text;
    object["rawText"] = item.raw_text;
    object["appName"] = item.app_name ? Json(*item.app_name) : Json(nullptr);
    object["engine"] = item.engine;
    object["audioMs"] = item.audio_ms;
    object["processingMs"] = item.processing_ms;
    if (!item.pasted) object["pasted"] = false;
    list.push_back(std::move(object));
  }
  Json file = Json::object();
  file["items"] = std::move(list);
  return json::dump_compact(file);
}

Status History::save(const std::filesystem::path& path) const {
  const std::string text = to_json();
  // Refused before the write starts, so the file already on disk stays as it was. A text of
  // exactly the limit still passes.
  if (text.size() > kDefaultReadLimit) return Err(too_large_text(text.size(), kDefaultReadLimit));
  return write_file_atomically(path, text);
}

}  // namespace vocira_core::history
