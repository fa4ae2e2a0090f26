/*
 * Checks two products of the manifest code: the application context built around an asset table,
 * and the window icon as raw RGBA bytes. The context tests put the embedded compressed stub page
 * into a table and move that table into the builder, so later reads go through context.assets. The
 * icon test needs no context and looks up single pixels by offset.
 */
#include "manifest/app_context.hpp"

#include <gtest/gtest.h>

#include "manifest_embedded/embedded.hpp"
#include "unicode/unicode.hpp"

namespace {

using namespace tolva;

TEST(AppContext, IdentityAndPackageInformation) {
  fw::AssetTable assets;
  assets.add_brotli("/index.html", embedded::STUB_INDEX_HTML_BR);
  const fw::AppContext context = manifest::build_app_context(std::move(assets));

  EXPECT_EQ(context.product_name, "Tolva-duomir");
  EXPECT_EQ(context.version, "1.2.0");
  EXPECT_EQ(context.identifier, "io.tolva.desktop.duomir");
  EXPECT_FALSE(context.publisher.has_value());
  EXPECT_EQ(context.frontend_dist, "../dist-stub");
  EXPECT_TRUE(context.global_api);
  EXPECT_FALSE(context.freeze_prototype);
  EXPECT_FALSE(context.content_security_policy.has_value());
  EXPECT_TRUE(context.windows.empty());
  EXPECT_EQ(context.bundle_icons.size(), 5u);
  EXPECT_EQ(context.bundle_icons.back(), "desktop-icons/icon.ico");

  const auto& info = context.package_info;
  EXPECT_EQ(info.name, *context.product_name);
  EXPECT_EQ(info.version, fw::SemanticVersion::parse(*context.version).value());
  EXPECT_EQ(info.authors, "Tolva");
  EXPECT_EQ(info.program_name, "tolva_duomir");
  EXPECT_EQ(info.description, "Tolva desktop standalone \xE2\x80\x94 duomir");
  // The em dash is one scalar but three bytes in UTF-8, so 35 bytes make 33 scalars.
  EXPECT_EQ(info.description.size(), 35u);
  EXPECT_EQ(unicode::count_scalars(info.description), 33u);
}

TEST(AppContext, StubPageIsTheOneCompressedAsset) {
  fw::AssetTable assets;
  assets.add_brotli("/index.html", embedded::STUB_INDEX_HTML_BR);
  const fw::AppContext context = manifest::build_app_context(std::move(assets));
  EXPECT_EQ(context.assets.size(), 1u);
  const auto page = context.assets.read("/index.html");
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_TRUE(page->starts_with("<!DOCTYPE html>"));
  EXPECT_NE(page->find("<body></body>"), std::string::npos);
  // read() hands back the unpacked page, so the embedded Brotli bytes must be fewer than the bytes
  // read.
  EXPECT_LT(embedded::STUB_INDEX_HTML_BR.size(), page->size());
}

TEST(WindowIcon, RoundedSixteenSquare) {
  const fw::RgbaImage icon = manifest::window_icon();
  ASSERT_EQ(icon.width, 16u);
  ASSERT_EQ(icon.height, 16u);
  ASSERT_EQ(icon.pixels.size(), 1024u);
  // Four bytes a pixel, row by row, alpha last: (15, 15) gives (15 * 16 + 15) * 4 + 3 = 1023, the
  // last of the 1024 bytes asserted above.
  auto alpha = [&](int x, int y) { return icon.pixels[(y * 16 + x) * 4 + 3]; };
  for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}}) EXPECT_EQ(alpha(x, y), 0);
  // Pixels next to a clear corner are partly covered, which keeps the rounded edge smooth.
  for (auto [x, y] : {std::pair{1, 0}, {0, 1}, {14, 15}, {15, 14}}) {
    EXPECT_GT(alpha(x, y), 0);
    EXPECT_LT(alpha(x, y), 255);
  }
  EXPECT_EQ(alpha(7, 7), 255);
  // Violet at the top left, darker indigo at the bottom right.
  auto pixel = [&](int x, int y) { return &icon.pixels[(y * 16 + x) * 4]; };
  EXPECT_GT(pixel(1, 1)[0] + pixel(1, 1)[2], pixel(14, 14)[0] + pixel(14, 14)[2]);
  EXPECT_GT(pixel(1, 1)[2], pixel(1, 1)[1]);
  // The figure in the centre is light.
  EXPECT_GT(pixel(7, 5)[0], 200);
}

}  // namespace
