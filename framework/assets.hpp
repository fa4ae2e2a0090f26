#pragma once
// Files compiled into the program and served as the application's local
// pages. Entries are kept Brotli-compressed and decompressed on request.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace tolva::fw {

class AssetTable {
 public:
  // key: the asset's path with a leading slash, e.g. "/index.html".
  void add_brotli(std::string key, std::string_view compressed);

  bool contains(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }

  // The decompressed bytes, or an error when the key is unknown or the
  // stored bytes are not a valid Brotli stream.
  Expected<std::string, std::string> read(std::string_view key) const;

 private:
  std::map<std::string, std::string_view, std::less<>> entries_;
};

// Decompresses a whole Brotli stream (RFC 7932).
Expected<std::string, std::string> brotli_decompress(std::string_view compressed);

}  // namespace tolva::fw
