#include "config/build_config.hpp"

#include <gtest/gtest.h>

#include "url/url.hpp"

namespace {

using namespace tolva::config;

TEST(BuildConfig, PanelAddressLivesOnTheServiceHost) {
  auto panel = tolva::url::parse(DEFAULT_PANEL_URL);
  ASSERT_TRUE(panel.has_value());
  EXPECT_EQ(panel->scheme(), "https");
  EXPECT_EQ(panel->host(), kServiceHost);
  EXPECT_FALSE(panel->port().has_value());
  EXPECT_EQ(panel->path(), "/app/duomir");
  EXPECT_EQ(panel->query(), "standalone=1&sv=1.2.0.17");
  EXPECT_FALSE(panel->fragment().has_value());
  // The constant is already in the parser's written form.
  EXPECT_EQ(panel->href(), DEFAULT_PANEL_URL);
}

TEST(BuildConfig, SigninBaseIsTheServiceOriginWithoutSlash) {
  EXPECT_EQ(kSigninBaseUrl.size(), 20u);
  auto base = tolva::url::parse(kSigninBaseUrl);
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->origin(), kSigninBaseUrl);
  EXPECT_NE(kSigninBaseUrl.back(), '/');
}

TEST(BuildConfig, RemotePatternsInTheirFixedOrder) {
  EXPECT_EQ(kRemoteUrlPatterns[0], kSigninBaseUrl);
  EXPECT_EQ(kRemoteUrlPatterns[1], std::string("https://") + std::string(kSecondServiceHost));
  EXPECT_EQ(kRemoteUrlPatterns[2], std::string("https://*.") + std::string(kServiceDomain));
  for (auto host : {kServiceHost, kSecondServiceHost}) {
    EXPECT_TRUE(host.ends_with(std::string(".") + std::string(kServiceDomain))) << host;
  }
}

}  // namespace
