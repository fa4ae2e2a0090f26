#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "framework/assets.hpp"
#include "framework/semver.hpp"
#include "framework/state.hpp"

namespace {

using namespace tolva::fw;

std::string compress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(Assets, DecompressOnReadAndRefuseBadStreams) {
  std::string big(100000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  const std::string small = compress("<html></html>");
  const std::string large = compress(big);
  AssetTable assets;
  assets.add_brotli("/index.html", small);
  assets.add_brotli("/big.txt", large);
  assets.add_brotli("/bad", "not brotli at all");
  const std::string truncated = large.substr(0, large.size() / 2);
  assets.add_brotli("/truncated", truncated);

  EXPECT_EQ(assets.read("/index.html").value(), "<html></html>");
  EXPECT_EQ(assets.read("/big.txt").value(), big);
  EXPECT_FALSE(assets.read("index.html").has_value());
  EXPECT_FALSE(assets.read("/bad").has_value());
  EXPECT_FALSE(assets.read("/truncated").has_value());
  EXPECT_TRUE(assets.contains("/index.html"));
  EXPECT_FALSE(assets.contains("/INDEX.HTML"));
}

TEST(SemanticVersion, ParsesAndRefuses) {
  auto v = SemanticVersion::parse("1.2.0");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, (SemanticVersion{1, 2, 0, "", ""}));
  auto full = SemanticVersion::parse("10.0.3-rc.1+build.7");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build_metadata, "build.7");
  EXPECT_EQ(full->to_string(), "10.0.3-rc.1+build.7");
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+",
                          "1..3", "-1.2.3", "1.2.3-a..b", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(SemanticVersion::parse(bad).has_value()) << bad;
  }
}

TEST(StateRegistry, FirstValueOfATypeWins) {
  StateRegistry state;
  EXPECT_EQ(state.get<int>(), nullptr);
  EXPECT_TRUE(state.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(state.manage(std::make_shared<int>(2)));
  EXPECT_TRUE(state.manage(std::make_shared<std::string>("s")));
  EXPECT_EQ(*state.get<int>(), 1);
  EXPECT_EQ(*state.get<std::string>(), "s");
}

}  // namespace
