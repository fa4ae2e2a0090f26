#include "record.hpp"

#include <chrono>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace tolva::signin {
namespace {

constexpr std::size_t kUserIdMax = 64;
constexpr std::size_t kTokenMin = 16;
constexpr std::size_t kTokenMax = 4096;
constexpr std::size_t kMaxDepth = 128;

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool user_id_ok(std::string_view id) {
  if (id.empty() || id.size() > kUserIdMax) return false;
  for (char c : id) {
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool refresh_token_ok(std::string_view token) {
  return token.size() >= kTokenMin && token.size() <= kTokenMax && token_chars_ok(token);
}

// The fields as the reader found them, before the record rules.
struct ParsedFields {
  std::optional<uint8_t> v;
  std::optional<std::string> user_id;
  std::optional<std::string> refresh_token;
  std::optional<int64_t> updated_at;
};

// Skipped: the value of an unknown key; Excess: an array element past the
// fourth.
enum class Field { V, UserId, RefreshToken, UpdatedAt, Skipped, Excess };

// A strict reader of the two stored forms on nlohmann's SAX events: the
// record's own fields are typed exactly, everything under an unknown key is
// skipped whatever it holds, and any broken rule stops the parse.
class RecordSax final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<ParsedFields> result() const { return done_ ? std::optional(fields_) : std::nullopt; }

  bool null() override { return scalar_type_error(); }
  bool boolean(bool) override { return scalar_type_error(); }
  bool number_float(number_float_t, const string_t&) override { return scalar_type_error(); }
  bool binary(binary_t&) override { return false; }

  bool number_integer(number_integer_t value) override { return integer(value < 0, value, 0); }
  bool number_unsigned(number_unsigned_t value) override { return integer(false, 0, value); }

  bool string(string_t& value) override {
    if (depth_ == 0) return false;
    if (skipping()) return true;
    Field field = next_field();
    if (field == Field::UserId) {
      fields_.user_id = std::move(value);
      return true;
    }
    if (field == Field::RefreshToken) {
      fields_.refresh_token = std::move(value);
      return true;
    }
    return field == Field::Skipped;
  }

  bool start_object(std::size_t) override { return open(Form::Object); }
  bool start_array(std::size_t) override { return open(Form::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    if (!keys_seen_.insert(name).second) return false;
    if (name == "v") {
      current_ = Field::V;
    } else if (name == "user_id") {
      current_ = Field::UserId;
    } else if (name == "refresh_token") {
      current_ = Field::RefreshToken;
    } else if (name == "updated_at") {
      current_ = Field::UpdatedAt;
    } else {
      current_ = Field::Skipped;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Form { None, Object, Array };

  bool skipping() const { return depth_ > 1; }

  // The field that the scalar now arriving at the record's level fills.
  Field next_field() {
    if (form_ == Form::Object) return current_;
    static constexpr Field kOrder[] = {Field::V, Field::UserId, Field::RefreshToken, Field::UpdatedAt};
    if (array_index_ >= std::size(kOrder)) return Field::Excess;
    return kOrder[array_index_++];
  }

  bool scalar_type_error() {
    if (depth_ == 0) return false;  // the value must be an object or an array
    if (skipping()) return true;
    return next_field() == Field::Skipped;
  }

  bool integer(bool negative, int64_t signed_value, uint64_t unsigned_value) {
    if (depth_ == 0) return false;
    if (skipping()) return true;
    switch (next_field()) {
      case Field::V:
        if (negative || unsigned_value > 255) return false;
        fields_.v = static_cast<uint8_t>(unsigned_value);
        return true;
      case Field::UpdatedAt:
        if (!negative && unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        fields_.updated_at = negative ? signed_value : static_cast<int64_t>(unsigned_value);
        return true;
      case Field::Skipped:
        return true;
      default:
        return false;
    }
    return false;
  }

  bool open(Form form) {
    if (++depth_ > kMaxDepth) return false;
    if (depth_ == 1) {
      form_ = form;
      return true;
    }
    // A container at the record's level is a value of a field: only an
    // unknown key's value may be one.
    if (depth_ == 2) return next_field() == Field::Skipped;
    return true;
  }

  bool close() {
    if (--depth_ > 0) return true;
    if (form_ == Form::Array && (array_index_ < 3 || array_index_ > 4)) return false;
    done_ = fields_.v && fields_.user_id && fields_.refresh_token;
    return done_;
  }

  std::size_t depth_ = 0;
  Form form_ = Form::None;
  Field current_ = Field::Skipped;
  std::size_t array_index_ = 0;
  std::set<std::string, std::less<>> keys_seen_;
  ParsedFields fields_;
  bool done_ = false;
};

// JSON string with standard escaping: quotation mark, backslash and control
// characters; everything else, "/" included, as it is.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace

bool token_chars_ok(std::string_view text) {
  for (char c : text) {
    if (is_ascii_alnum(c)) continue;
    switch (c) {
      case '+': case '-': case '.': case '/': case '=': case '_': case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

int64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : ms;
}

std::optional<SharedRecord> make_shared_record(std::string_view user_id, std::string_view refresh_token) {
  if (!user_id_ok(user_id) || !refresh_token_ok(refresh_token)) return std::nullopt;
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_ms()};
}

std::string shared_record_json(const SharedRecord& record) {
  try {
    std::string text = "{\"v\":" + std::to_string(record.v);
    text += ",\"user_id\":" + json_string(record.user_id);
    text += ",\"refresh_token\":" + json_string(record.refresh_token);
    text += ",\"updated_at\":" + std::to_string(record.updated_at) + "}";
    return text;
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  RecordSax sax;
  // strict: anything but white space after the value fails.
  if (!nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true)) return std::nullopt;
  auto fields = sax.result();
  if (!fields || *fields->v != 1 || !user_id_ok(*fields->user_id) || !refresh_token_ok(*fields->refresh_token)) {
    return std::nullopt;
  }
  return SharedRecord{1, std::move(*fields->user_id), std::move(*fields->refresh_token), fields->updated_at.value_or(0)};
}

}  // namespace tolva::signin
