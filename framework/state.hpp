#pragma once
// Application state registered by type. The first value registered for a
// type is kept; later ones are ignored. Safe to use from any thread; the
// values themselves guard their own contents.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tolva::fw {

class StateRegistry {
 public:
  // Returns false (and drops value) when a value of this type exists.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered value, or null when none is registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace tolva::fw
