/*
 * Finds compressed assets by key and unpacks them with a streaming Brotli decoder. Each read
 * decompresses afresh and caches nothing. Failures return an error text, and output decoded up to
 * then is discarded.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace tolva::fw {

// Stores only a view, so the compressed bytes must outlive the table; a repeated key replaces the
// earlier entry.
void AssetTable::add_brotli(std::string key, std::string_view compressed) {
  entries_.insert_or_assign(std::move(key), compressed);
}

bool AssetTable::contains(std::string_view key) const { return entries_.find(key) != entries_.end(); }

Expected<std::string, std::string> AssetTable::read(std::string_view key) const {
  const auto entry = entries_.find(key);
  if (entry == entries_.end()) return unexpected("asset not found: " + std::string(key));
  return brotli_decompress(entry->second);
}

Expected<std::string, std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return unexpected(std::string("out of memory"));

  std::string out;
  auto available_in = compressed.size();
  auto next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  while (true) {
    uint8_t buffer[16384];
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    // available_out is now the unused room: with 6384 left of 16384, 10000 bytes are appended.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return unexpected(std::string("trailing bytes after the Brotli stream"));
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Resumes the while loop with an empty buffer; next_in and available_in keep their
        // position.
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The first call already offered the whole input, so wanting more means the stream was cut
        // short.
        return unexpected(std::string("truncated Brotli stream"));
      case BROTLI_DECODER_RESULT_ERROR:
        return unexpected(std::string("invalid Brotli stream: ") +
                          BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

}  // namespace tolva::fw
