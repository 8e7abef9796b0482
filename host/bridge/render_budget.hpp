#pragma once
// The memory all of a window's page renders may hold together: the text of each request from the
// moment it is posted until it has been read, and the samples of each render from the moment its
// length is known until the page has fetched them or they are dropped. A render that would take
// the total past the limit is refused before it starts, so no page can take the machine's memory
// however many renders it asks for. Shared between the control loop and the render workers.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kelvane::bridge {

class RenderBudget {
 public:
  // 768 MiB: one render of the longest length (512 MiB of samples) with room for shorter ones
  // beside it. The page's copy of what it fetches is a list of numbers of 8 bytes, twice the
  // samples, so the two processes together stay near 2.5 GB at the most: within reach of a laptop
  // of 8 GB, and a small share of a machine of 24 GB even with a second window.
  static constexpr std::size_t kDefaultBytes = std::size_t{768} << 20;

  // Part of the budget, given back when the last copy of it goes (on whatever thread that is).
  class Share {
   public:
    Share() = default;
    std::size_t bytes() const { return charge_ ? charge_->bytes : 0; }
    // Holds the share as long as it is held, for whatever keeps it with what it pays for.
    std::shared_ptr<const void> holder() const { return charge_; }

   private:
    friend class RenderBudget;
    struct Charge {
      Charge(std::shared_ptr<std::atomic<std::size_t>> counter, std::size_t size) : used(std::move(counter)), bytes(size) {}
      ~Charge() { used->fetch_sub(bytes, std::memory_order_relaxed); }
      Charge(const Charge&) = delete;
      Charge& operator=(const Charge&) = delete;
      std::shared_ptr<std::atomic<std::size_t>> used;
      std::size_t bytes;
    };
    std::shared_ptr<const Charge> charge_;
  };

  explicit RenderBudget(std::size_t limit = kDefaultBytes) : limit_(limit) {}

  // `bytes` of the budget, or none when they would take it past the limit.
  std::optional<Share> take(std::size_t bytes);

  // "N MiB", rounded up: how the budget's figures are told.
  static std::string mebibytes(std::size_t bytes);

  std::size_t used() const { return used_->load(std::memory_order_relaxed); }
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
  std::shared_ptr<std::atomic<std::size_t>> used_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace kelvane::bridge
