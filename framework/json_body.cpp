#include "framework/json_body.hpp"

#include <algorithm>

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

Expected<json, std::string> parse_json_body(std::string_view text) {
  if (json_nesting_depth(text) > kMaxJsonDepth) {
    return unexpected(std::string("the call's arguments are nested too deeply"));
  }
  if (text.size() >= kFastJsonThreshold) {
    thread_local simdjson::dom::parser parser;
    simdjson::dom::element document;
    // Whatever the fast reader refuses, the reference reader decides.
    if (parser.parse(text.data(), text.size(), true).get(document) == simdjson::SUCCESS) return to_json(document);
  }
  auto value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return unexpected(std::string("the call's arguments are not valid JSON"));
  return value;
}

}  // namespace tolva::fw

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
