#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "framework/assets.hpp"
#include "framework/semver.hpp"
#include "framework/state.hpp"
#include "framework/window.hpp"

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

TEST(CentredIn, PutsTheWindowInTheMiddleOfTheArea) {
  struct Case {
    tolva::fw::LogicalRect area;
    int32_t width, height;
    int32_t x, y;
  };
  const Case cases[] = {
      {{0, 0, 1280, 800}, 642, 505, 319, 147},
      {{0, 0, 1280, 800}, 1280, 800, 0, 0},
      // A work area that starts after a panel, on a second monitor.
      {{1920, 30, 1280, 770}, 400, 300, 2360, 265},
      // Too large: the top-left corner stays in the area.
      {{0, 24, 1280, 776}, 1282, 825, 0, 24},
      {{100, 0, 1280, 800}, 1000, 900, 240, 0},
  };
  for (const auto& c : cases) {
    const auto place = tolva::fw::centred_in(c.area, c.width, c.height);
    EXPECT_EQ(place.x, c.x) << c.width << "x" << c.height;
    EXPECT_EQ(place.y, c.y) << c.width << "x" << c.height;
  }
}

}  // namespace

#include <condition_variable>
#include <deque>
#include <thread>

#include "framework/thread_pool.hpp"
#include "support/fake_app.hpp"

namespace {

using tolva::fw::AppContext;
using tolva::fw::Error;
using tolva::fw::StateRegistry;

// An application whose event loop is a thread of its own, so that
// run_on_main has to cross threads.
class LoopApp final : public tolva::fw::App {
 public:
  LoopApp() : loop_([this] { run(); }) {}
  ~LoopApp() override { stop(); }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      queue_.clear();  // work never run: its promise breaks
      held_.clear();
    }
    wake_.notify_all();
    loop_.join();
  }

  const AppContext& context() const override { return context_; }
  StateRegistry& state() override { return state_; }
  tolva::Expected<std::shared_ptr<tolva::fw::Window>, Error> create_window(const tolva::fw::WindowSettings&) override {
    return tolva::unexpected(Error{"none"});
  }
  std::shared_ptr<tolva::fw::Window> window(std::string_view) override { return nullptr; }
  bool is_main_thread() const override { return std::this_thread::get_id() == loop_.get_id(); }
  tolva::Expected<void, Error> post_to_main(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    if (ended_) return tolva::unexpected(Error{"ended"});
    if (hold_) {
      held_.push_back(std::move(work));
    } else {
      queue_.push_back(std::move(work));
    }
    wake_.notify_all();
    return {};
  }
  void spawn_async(std::function<void()> body) override { body(); }
  void spawn_blocking(std::function<void()> job) override { job(); }
  void exit(int) override {}
  void emit(std::string_view, const nlohmann::json&, const std::optional<std::string>&) override {}

  // Work posted from now on waits until the loop is stopped (and dropped).
  void hold() { hold_ = true; }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return ended_ || !queue_.empty(); });
      if (ended_) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }

  AppContext context_;
  StateRegistry state_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::deque<std::function<void()>> held_;
  bool ended_ = false;
  std::atomic<bool> hold_{false};
  std::thread loop_;
};

TEST(RunOnMain, CrossesToTheLoopAndBackWithTheResult) {
  LoopApp app;
  std::thread::id ran_on;
  auto result = app.run_on_main([&] {
    ran_on = std::this_thread::get_id();
    return 42;
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(app.run_on_main([] {}).has_value());
}

TEST(RunOnMain, FailsWhenTheLoopEndsFirst) {
  {
    LoopApp app;
    app.stop();
    EXPECT_FALSE(app.run_on_main([] { return 1; }).has_value());
  }
  {
    LoopApp app;
    app.hold();
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      app.stop();
    });
    auto result = app.run_on_main([] { return 1; });
    stopper.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "the event loop ended before the work ran");
  }
}

TEST(ThreadPool, RunsEveryJobAndDoesNotWaitForBlockedOnes) {
  std::atomic<int> done{0};
  {
    tolva::fw::ThreadPool pool(4, "test-pool");
    for (int i = 0; i < 100; ++i) pool.submit([&] { ++done; });
    for (int i = 0; i < 500 && done < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(done, 100);

  // A job that never ends must not hold up the pool's owner.
  auto release = std::make_shared<std::atomic<bool>>(false);
  {
    tolva::fw::ThreadPool pool(1, "test-blocked");
    pool.submit([release] {
      while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  *release = true;
}

}  // namespace
