// The strict reader of the shared sign-in record that other shells of the
// family write. A record it accepts obeys the record rules, agrees with a
// plain JSON reading of the same text, and written back by
// shared_record_json reads again as the same record. Records made from any
// field values round-trip too.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "record.hpp"

namespace {

using nlohmann::json;
using tolva::signin::SharedRecord;

// The field as a plain JSON reading sees it: by key, or by place.
const json* field(const json& value, const char* key, std::size_t place) {
  if (value.is_array()) return place < value.size() ? &value[place] : nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

void check_round_trip(const SharedRecord& record) {
  const std::string text = tolva::signin::shared_record_json(record);
  FUZZ_CHECK(!text.empty() && text.starts_with("{\"v\":1,\"user_id\":\""));
  for (const char c : text) FUZZ_CHECK(c > 0x20 && c < 0x7F);  // compact ASCII
  const auto again = tolva::signin::parse_shared_record(text);
  FUZZ_CHECK(again.has_value() && *again == record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool made = input.ConsumeBool();
  if (made) {
    const std::string user_id = input.ConsumeRandomLengthString(80);
    const auto updated_at = input.ConsumeIntegral<int64_t>();
    const std::string token = input.ConsumeRemainingBytesAsString();
    auto record = tolva::signin::make_shared_record(user_id, token);
    if (!record) return 0;
    FUZZ_CHECK(record->user_id == user_id && record->refresh_token == token && record->v == 1);
    record->updated_at = updated_at;
    check_round_trip(*record);
    return 0;
  }

  const std::string text = input.ConsumeRemainingBytesAsString();
  const auto record = tolva::signin::parse_shared_record(text);
  if (!record) return 0;
  FUZZ_CHECK(record->v == 1);
  // The rules of a fresh record hold for a read one.
  FUZZ_CHECK(tolva::signin::make_shared_record(record->user_id, record->refresh_token).has_value());

  const json plain = json::parse(text, nullptr, false);
  FUZZ_CHECK(!plain.is_discarded() && (plain.is_object() || plain.is_array()));
  FUZZ_CHECK(*field(plain, "v", 0) == 1);
  FUZZ_CHECK(*field(plain, "user_id", 1) == record->user_id);
  FUZZ_CHECK(*field(plain, "refresh_token", 2) == record->refresh_token);
  const json* updated_at = field(plain, "updated_at", 3);
  FUZZ_CHECK(updated_at == nullptr ? record->updated_at == 0 : *updated_at == record->updated_at);
  if (updated_at != nullptr) FUZZ_CHECK(updated_at->is_number_integer());

  check_round_trip(*record);
  return 0;
}
