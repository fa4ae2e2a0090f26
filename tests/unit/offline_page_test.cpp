/*
 * Checks the page shown when the start address cannot be loaded, from its text helpers up to its
 * place in a web view. html_escape and offline_error_text give the pieces, fill_offline_page puts
 * them into the template, and install_offline_page shows the result when a navigation fails. The
 * last test drives a fake view by hand and reads back the HTML it was given.
 */
#include "offline_page.hpp"

#include <gtest/gtest.h>

#include "support/fake_app.hpp"

namespace {

using namespace tolva::shell;

TEST(OfflinePage, EscapingAndErrorText) {
  EXPECT_EQ(html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
  // Text that already looks like an entity is escaped again, so the reader sees the characters
  // that were passed in.
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(offline_error_text(12), "کدِ خطا · error 12");
  EXPECT_EQ(offline_error_text(0), "کدِ خطا · error 0");
  EXPECT_EQ(offline_error_text(-3), "کدِ خطا · error -3");
}

TEST(OfflinePage, FillsTitleErrorAndStartAddress) {
  const std::string page = fill_offline_page("Orvessa", 12, "https://app.tolva.io/app/duomir?standalone=1&sv=1.2.0.17");
  EXPECT_NE(page.find("<title>Orvessa</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Orvessa</h1>"), std::string::npos);
  EXPECT_NE(page.find("<small>کدِ خطا · error 12</small>"), std::string::npos);
  EXPECT_NE(page.find("var U=\"https://app.tolva.io/app/duomir?standalone=1&sv=1.2.0.17\";"), std::string::npos);
  EXPECT_NE(page.find("The Tolva server cannot be reached. Check the internet connection \u2014 we retry every 10 seconds."),
            std::string::npos);
  EXPECT_NE(page.find("<button id=\"r\">دوباره بکوش · Retry</button>"), std::string::npos);
  EXPECT_NE(page.find("setInterval(go,10000)"), std::string::npos);
  // No placeholder may be left over once the values are filled in.
  EXPECT_EQ(page.find("{{"), std::string::npos);
}

TEST(OfflinePage, HostileValuesCannotBreakOut) {
  // Both values carry a placeholder of the template. Filled-in text must not be searched again, or
  // {{ERROR}} in the title would turn into the error line.
  const std::string page =
      fill_offline_page("<b>\"T&\"</b> {{ERROR}}", 7, "https://app.tolva.io/\"</script><script>alert(1)//\\\n{{TITLE}}");
  EXPECT_NE(page.find("<title>&lt;b&gt;&quot;T&amp;&quot;&lt;/b&gt; {{ERROR}}</title>"), std::string::npos);
  // The address stays one string literal and cannot close the script element.
  EXPECT_NE(page.find(R"(var U="https://app.tolva.io/\"\u{3c}/script>\u{3c}script>alert(1)//\\\n{{TITLE}}";)"),
            std::string::npos);
  EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
}

TEST(OfflinePage, ReplacesFailedNavigationsButNotCancelledOnes) {
  tolva::fakes::FakeWebView view("main");
  install_offline_page(view, "Sorvin", "https://app.tolva.io/start");
  EXPECT_FALSE(view.builtin_error_page);

  // The success flag decides before the number does: status 0 shows nothing here, yet brings up
  // the page below when the navigation failed.
  view.complete(true, 0);
  view.complete(false, 14);
  EXPECT_TRUE(view.shown_html.empty());

  for (int status : {0, 1, 5, 7, 12, 13, 16}) {
    view.complete(false, status);
    ASSERT_FALSE(view.shown_html.empty());
    // The closing tag ends the number, so a search for status 1 cannot match "error 12".
    EXPECT_NE(view.shown_html.back().find("error " + std::to_string(status) + "</small>"), std::string::npos);
    EXPECT_NE(view.shown_html.back().find("<title>Sorvin</title>"), std::string::npos);
    EXPECT_NE(view.shown_html.back().find("var U=\"https://app.tolva.io/start\""), std::string::npos);
  }
  EXPECT_EQ(view.shown_html.size(), 7u);
}

}  // namespace
