#pragma once
// The sign-in that every Tolva desktop shell of one user shares, and its JSON
// text. The text is a contract with the other shells: they read and write the
// same credential, so the writer's form and the reader's rules are fixed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::signin {

// Every SharedRecord in memory has passed the rules of make_shared_record:
// records come only from make_shared_record and parse_shared_record.
struct SharedRecord {
  uint8_t v = 1;
  std::string user_id;        // 1..64 bytes of [A-Za-z0-9_-]
  std::string refresh_token;  // 16..4096 bytes of [A-Za-z0-9+-./=_~]
  int64_t updated_at = 0;     // ms since the Unix epoch; 0 when a stored record lacks it

  bool operator==(const SharedRecord&) const = default;
};

// True when every byte is an ASCII letter, digit or one of + - . / = _ ~
// (also for the empty text; the length rule excludes it first).
bool token_chars_ok(std::string_view text);

// Milliseconds since the Unix epoch from the realtime clock, rounded down;
// 0 before 1970.
int64_t now_ms();

// A fresh record (v 1, updated_at now) or nothing when a rule fails.
std::optional<SharedRecord> make_shared_record(std::string_view user_id, std::string_view refresh_token);

// {"v":1,"user_id":"…","refresh_token":"…","updated_at":N}, compact.
std::string shared_record_json(const SharedRecord& record);

// The strict reader of both stored forms (object and array) followed by the
// record rules; nothing for any text that is not a usable record.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

}  // namespace tolva::signin
