#pragma once
// In-memory caches of the market data service: an LRU map and a
// mutex-guarded cache of timestamped entries. A lock is held for one lookup
// or one insertion only; values are copied out, never referenced.

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace market {

using MonotonicClock = std::chrono::steady_clock;

// A cached value and the instant it was stored; the owner decides what age
// counts as fresh or usable, and may give one entry a shorter freshness.
template <class V>
struct CacheEntry {
  V value;
  MonotonicClock::time_point stored_at;
  std::optional<MonotonicClock::duration> fresh_for{};  // none: the owner's usual period
};

// Least-recently-used map: a lookup makes the entry the most recent; an
// insertion that would exceed the capacity evicts the least recent entry.
template <class K, class V>
class LruMap {
 public:
  explicit LruMap(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // The value, made most recent; nullptr when absent.
  V* get(const K& key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }

  // The value without changing the order.
  const V* peek(const K& key) const {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }

  // Inserts or replaces; the entry becomes the most recent.
  void put(K key, V value) {
    if (const auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    if (order_.size() >= capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(key, std::move(value));
    index_.emplace(std::move(key), order_.begin());
  }

  bool erase(const K& key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return false;
    order_.erase(it->second);
    index_.erase(it);
    return true;
  }

  std::size_t size() const { return order_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  std::size_t capacity_;
  std::list<std::pair<K, V>> order_;  // most recent first
  std::unordered_map<K, typename std::list<std::pair<K, V>>::iterator> index_;
};

// Text key -> CacheEntry<V>, behind its own mutex.
template <class V>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : map_(capacity) {}

  std::optional<CacheEntry<V>> get(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (auto* entry = map_.get(key)) return *entry;
    return std::nullopt;
  }

  void put(std::string key, V value, MonotonicClock::time_point stored_at,
           std::optional<MonotonicClock::duration> fresh_for = std::nullopt) {
    std::lock_guard lock(mutex_);
    map_.put(std::move(key), CacheEntry<V>{std::move(value), stored_at, fresh_for});
  }

  bool erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    return map_.erase(key);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }
  std::size_t capacity() const { return map_.capacity(); }

 private:
  mutable std::mutex mutex_;
  LruMap<std::string, CacheEntry<V>> map_;
};

}  // namespace market
