// Reading a call's arguments when memory runs out: an error for the page,
// never an exception that ends the process; and what the reader keeps
// after a large body. This program replaces the global allocator so that
// large allocations can be made to fail and the bytes held be counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <thread>

#include <malloc.h>

#include "framework/json_body.hpp"

namespace {

// Allocations of this size and more fail while it is below the maximum.
std::atomic<std::size_t> g_fail_from{std::numeric_limits<std::size_t>::max()};
// Bytes held through operator new.
std::atomic<std::size_t> g_held{0};

void* allocate(std::size_t size) {
  if (size >= g_fail_from.load()) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    g_held += malloc_usable_size(memory);
    return memory;
  }
  throw std::bad_alloc();
}

void release(void* memory) noexcept {
  if (memory == nullptr) return;
  g_held -= malloc_usable_size(memory);
  std::free(memory);
}

void* allocate_or_null(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// Every form that pairs with these deletes, so that all of them meet.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { release(memory); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }

namespace {

struct FailingLargeAllocations {
  explicit FailingLargeAllocations(std::size_t from) { g_fail_from = from; }
  ~FailingLargeAllocations() { g_fail_from = std::numeric_limits<std::size_t>::max(); }
};

TEST(JsonBodyMemory, AnAllocationFailureIsAnErrorForThePage) {
  const std::string text = R"({"text":")" + std::string(std::size_t{4} << 20, 'x') + R"("})";
  {
    // Both readers need room for the 4 MiB string; neither gets it.
    FailingLargeAllocations failing(std::size_t{1} << 20);
    const auto refused = tolva::fw::parse_json_body(text);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the call's arguments are too large for the memory left");
  }
  // Nothing is left broken: the same body reads once memory is there.
  const auto parsed = tolva::fw::parse_json_body(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["text"].get_ref<const std::string&>().size(), std::size_t{4} << 20);
}

TEST(JsonBodyMemory, ALargeBodyLeavesNothingHeldAfterIt) {
  const std::string text = R"({"text":")" + std::string(std::size_t{3} << 20, 'x') + R"("})";
  // The reader's buffers are the thread's own: a new thread starts without.
  std::size_t held_after = 0;
  bool parsed_ok = false;
  std::thread reader([&] {
    const std::size_t before = g_held;
    parsed_ok = tolva::fw::parse_json_body(text).has_value();
    held_after = g_held - before;
  });
  reader.join();
  ASSERT_TRUE(parsed_ok);
  // Its buffers for a 3 MiB body come to some 45 MB; none stay (the
  // value itself is gone too).
  EXPECT_LT(held_after, std::size_t{1} << 20);
}

}  // namespace
