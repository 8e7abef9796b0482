/*
 * Charges bytes to a shared counter by compare and swap.
 */
#include "host/bridge/render_budget.hpp"

namespace kelvane::bridge {

std::optional<RenderBudget::Share> RenderBudget::take(std::size_t bytes) {
  std::size_t used = used_->load(std::memory_order_relaxed);
  do {
    // Testing bytes first keeps limit_ - bytes from wrapping; adding to used instead could
    // overflow.
    if (bytes > limit_ || used > limit_ - bytes) return std::nullopt;
  } while (!used_->compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  Share share;
  share.charge_ = std::make_shared<const Share::Charge>(used_, bytes);
  return share;
}

std::string RenderBudget::mebibytes(std::size_t bytes) {
  // Adding one less than a MiB makes 1 byte read as 1 MiB, while 0 stays 0.
  return std::to_string((bytes + (std::size_t{1} << 20) - 1) >> 20) + " MiB";
}

}  // namespace kelvane::bridge
