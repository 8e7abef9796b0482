#pragma once
// The panel's files, each stored as one Brotli stream under its absolute path ("/index.html").
// Tables are immutable, so any thread may read them.

#include <cstdint>
#include <span>
#include <string_view>

namespace kelvane {

struct Asset {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

struct AssetTable {
  std::span<const Asset> assets;

  const Asset* find(std::string_view key) const {
    for (const Asset& asset : assets)
      if (asset.key == key) return &asset;
    return nullptr;
  }
};

// The table generated from dist/ when the program is built.
const AssetTable& embeddedAssets();

}  // namespace kelvane
