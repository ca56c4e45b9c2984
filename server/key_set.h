// A set of 64-bit keys in one flat table (open addressing, linear probing):
// inserting and erasing take nothing from the allocator once the table has
// grown, unlike a node-based set, which allocates a node for every key.
// A connection's outgoing queue keeps the personal messages it holds in
// two of these, changed for every message on the network thread. An empty
// set holds no table; one emptied again gives a large table back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class kyv_key_set {
 public:
  kyv_key_set() = default;
  kyv_key_set(const kyv_key_set&) = delete;
  kyv_key_set& operator=(const kyv_key_set&) = delete;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // 1 when the key is in the set, else 0.
  size_t count(uint64_t key) const {
    if (key == kEmpty) return has_empty_key_ ? 1 : 0;
    return find(key) != kNone ? 1 : 0;
  }
  // Adds the key; false when it was there. Throws std::bad_alloc when the
  // table cannot grow (the set is unchanged then).
  bool insert(uint64_t key) {
    if (key == kEmpty) {
      if (has_empty_key_) return false;
      has_empty_key_ = true;
      ++count_;
      return true;
    }
    if (find(key) != kNone) return false;
    if ((table_count() + 1) * 2 > capacity_) grow();
    size_t i = home(key);
    while (slots_[i] != kEmpty) i = (i + 1) & (capacity_ - 1);
    slots_[i] = key;
    ++count_;
    return true;
  }
  // Removes the key; 1 when it was there, else 0.
  size_t erase(uint64_t key) {
    if (key == kEmpty) {
      if (!has_empty_key_) return 0;
      has_empty_key_ = false;
      --count_;
      release_if_idle();
      return 1;
    }
    size_t i = find(key);
    if (i == kNone) return 0;
    // Backward shift: each key after the hole that may move into it (its
    // home is not between the hole and itself) does, so no key is ever cut
    // off from its home by an empty slot.
    const size_t mask = capacity_ - 1;
    for (size_t j = (i + 1) & mask; slots_[j] != kEmpty; j = (j + 1) & mask) {
      const size_t h = home(slots_[j]);
      const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
      if (!stays) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = kEmpty;
    --count_;
    release_if_idle();
    return 1;
  }
  // Calls f(key) for every key, in no particular order.
  template <typename F>
  void for_each(F f) const {
    if (has_empty_key_) f(kEmpty);
    for (size_t i = 0; i < capacity_; ++i)
      if (slots_[i] != kEmpty) f(slots_[i]);
  }
  void clear() {
    slots_.reset();
    capacity_ = 0;
    count_ = 0;
    has_empty_key_ = false;
  }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t{0};  // marks a free slot (the key itself is kept aside)
  static constexpr size_t kNone = ~size_t{0};
  static constexpr size_t kFirstCapacity = 16;
  static constexpr size_t kKeptCapacity = 16;        // an emptied set keeps a table this small (128 bytes)

  size_t table_count() const { return count_ - (has_empty_key_ ? 1 : 0); }
  size_t home(uint64_t key) const {
    // Fibonacci hashing: the high bits of the product, so that keys that
    // differ only in their low words (message numbers) spread out.
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (capacity_ - 1);
  }
  size_t find(uint64_t key) const {
    if (capacity_ == 0) return kNone;
    for (size_t i = home(key);; i = (i + 1) & (capacity_ - 1)) {
      if (slots_[i] == key) return i;
      if (slots_[i] == kEmpty) return kNone;
    }
  }
  void grow() {
    const size_t cap = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
    std::unique_ptr<uint64_t[]> next(new uint64_t[cap]);
    for (size_t i = 0; i < cap; ++i) next[i] = kEmpty;
    std::unique_ptr<uint64_t[]> old = std::move(slots_);
    const size_t old_cap = capacity_;
    slots_ = std::move(next);
    capacity_ = cap;
    for (size_t i = 0; i < old_cap; ++i) {
      if (old[i] == kEmpty) continue;
      size_t k = home(old[i]);
      while (slots_[k] != kEmpty) k = (k + 1) & (capacity_ - 1);
      slots_[k] = old[i];
    }
  }
  void release_if_idle() {
    if (count_ == 0 && capacity_ > kKeptCapacity) clear();
  }

  std::unique_ptr<uint64_t[]> slots_;
  size_t capacity_ = 0;  // a power of two, or 0
  size_t count_ = 0;     // keys held, the kept-aside one included
  bool has_empty_key_ = false;
};
