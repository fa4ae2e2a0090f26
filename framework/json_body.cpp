#include "framework/json_body.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// GCC 12 reports false dangling-pointer warnings inside simdjson's inline code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
#include <simdjson.h>

namespace tolva::fw {
namespace {

using nlohmann::json;

// The element's value, or the fallback when it is of another type.
template <class T>
T value_of(simdjson::dom::element element, T fallback) {
  T value;
  return element.get(value) == simdjson::SUCCESS ? value : fallback;
}

// The same value as nlohmann's reader gives: non-negative integers are
// unsigned, and of duplicate keys the last one wins.
json to_json(simdjson::dom::element element) {
  switch (element.type()) {
    case simdjson::dom::element_type::ARRAY: {
      json array = json::array();
      for (simdjson::dom::element item : value_of(element, simdjson::dom::array())) array.push_back(to_json(item));
      return array;
    }
    case simdjson::dom::element_type::OBJECT: {
      json object = json::object();
      for (simdjson::dom::key_value_pair field : value_of(element, simdjson::dom::object())) {
        object[std::string(field.key)] = to_json(field.value);
      }
      return object;
    }
    case simdjson::dom::element_type::INT64: {
      const auto value = value_of<int64_t>(element, {});
      return value >= 0 ? json(static_cast<uint64_t>(value)) : json(value);
    }
    case simdjson::dom::element_type::UINT64:
      return json(value_of<uint64_t>(element, {}));
    case simdjson::dom::element_type::DOUBLE:
      return json(value_of<double>(element, {}));
    case simdjson::dom::element_type::STRING:
      return json(std::string(value_of<std::string_view>(element, {})));
    case simdjson::dom::element_type::BOOL:
      return json(value_of<bool>(element, {}));
    case simdjson::dom::element_type::NULL_VALUE:
      return json(nullptr);
  }
  return json(nullptr);
}

}  // namespace

std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

namespace {

static_assert(kJsonBodyPadding >= simdjson::SIMDJSON_PADDING);

// The fast reader's buffers stay with the thread between calls, up to the
// size of body they fit; after a larger body they are given back, as they
// come to about fifteen times the body.
constexpr std::size_t kKeepFastReaderBuffersUpTo = std::size_t{2} << 20;

// The value when the fast reader accepts the text; nothing when it refuses
// it, for the reference reader to decide.
std::optional<json> read_fast(const char* data, std::size_t size, bool padded) {
  thread_local simdjson::dom::parser parser;
  // The nesting bound is the parser's own: a deeper text is refused and
  // the reference reader's path then says why.
  if (parser.capacity() < size && parser.allocate(size, kMaxJsonDepth) != simdjson::SUCCESS) {
    parser = simdjson::dom::parser();
    return std::nullopt;
  }
  std::optional<json> value;
  simdjson::dom::element document;
  if (parser.parse(data, size, !padded).get(document) == simdjson::SUCCESS) value = to_json(document);
  if (size > kKeepFastReaderBuffersUpTo) parser = simdjson::dom::parser();
  return value;
}

Expected<json, std::string> parse(std::string_view text, bool padded) {
  try {
    if (text.size() >= kFastJsonThreshold) {
      if (auto value = read_fast(text.data(), text.size(), padded)) return std::move(*value);
    }
    if (json_nesting_depth(text) > kMaxJsonDepth) {
      return unexpected(std::string("the call's arguments are nested too deeply"));
    }
    auto value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return unexpected(std::string("the call's arguments are not valid JSON"));
    return value;
  } catch (const std::bad_alloc&) {
    return unexpected(std::string("the call's arguments are too large for the memory left"));
  }
}

}  // namespace

Expected<json, std::string> parse_json_body(std::string_view text) { return parse(text, /*padded=*/false); }

Expected<json, std::string> parse_json_body(std::string& text) {
  return parse(text, text.capacity() - text.size() >= kJsonBodyPadding);
}

namespace {

// Whether any of the eight bytes is a quote, a backslash or a control
// character (bit tricks on a word: exact as a yes or no).
bool word_needs_escape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const uint64_t control = (word - kOnes * 0x20) & ~word & kHigh;
  return (control | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

#if defined(__SSE2__)
// Whether any of the sixteen bytes at `at` needs an escape.
bool block_needs_escape(const char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  // Unsigned byte <= 0x1F: the larger of it and 0x1F is 0x1F.
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)) != 0;
}
#endif

void append_escaped(unsigned char byte, std::string& out) {
  switch (byte) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

// Written as nlohmann writes it: quote, backslash and the control
// characters escaped, the rest as it is. Text that is not UTF-8 is left
// to nlohmann's writer, which puts U+FFFD for what does not decode. Runs
// that need no escape are copied whole, sixteen or eight bytes tested at
// a time.
void write_string(const std::string& text, std::string& out) {
  if (!simdjson::validate_utf8(text.data(), text.size())) {
    out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
#if defined(__SSE2__)
    if (i + 16 <= text.size() && !block_needs_escape(text.data() + i)) {
      i += 16;
      continue;
    }
#endif
    if (i + 8 <= text.size()) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if (!word_needs_escape(word)) {
        i += 8;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == '"' || byte == '\\') {
      out.append(text, run, i - run);
      append_escaped(byte, out);
      run = i + 1;
    }
    ++i;
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

void write_value(const json& value, std::string& out) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        write_string(key, out);
        out += ':';
        write_value(item, out);
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const json& item : value.get_ref<const json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        write_value(item, out);
      }
      out += ']';
      return;
    }
    case json::value_t::string:
      write_string(value.get_ref<const std::string&>(), out);
      return;
    default:
      out += value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

}  // namespace

std::string write_json(const json& value) {
  std::string out;
  write_value(value, out);
  return out;
}

void append_json(const json& value, std::string& out) { write_value(value, out); }

}  // namespace tolva::fw

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
