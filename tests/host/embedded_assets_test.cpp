// The asset table generated into the program against the panel build it came from (dist/).

#include "host/assets/asset_table.hpp"
#include "host/assets/brotli_decode.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
// The build supplies this folder as a macro, so the test reads the panel files from disk while the
// table comes from the program.
const fs::path kDist = KELVANE_DIST_DIR;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A failed decode is recorded as a test failure naming the key, and an empty string is returned so
// that the caller can go on to the next asset.
std::string decoded(const Asset& asset) {
  auto result = brotliDecode(asset.brotli);
  if (auto* error = std::get_if<BrotliError>(&result)) {
    ADD_FAILURE() << asset.key << ": " << error->message;
    return {};
  }
  const auto& bytes = std::get<0>(result);
  return {bytes.begin(), bytes.end()};
}

// The loop checks that each table entry has its file, and the comparison of the two sets at the
// end catches a dist file that the table lacks.
TEST(EmbeddedAssets, EveryDistFileIsInTheTableAndDecodesToItByteForByte) {
  std::set<std::string> distKeys;
  for (const auto& item : fs::recursive_directory_iterator(kDist))
    if (item.is_regular_file()) distKeys.insert("/" + item.path().lexically_relative(kDist).generic_string());

  std::set<std::string> tableKeys;
  for (const Asset& asset : embeddedAssets().assets) {
    tableKeys.insert(std::string(asset.key));
    // A key starts with '/', and joining an absolute path would replace kDist altogether.
    // relative_path() drops that root first.
    const fs::path file = kDist / fs::path(asset.key).relative_path();
    // Has to stop the test here: fs::file_size below throws for a file that does not exist.
    ASSERT_TRUE(fs::exists(file)) << asset.key;
    EXPECT_EQ(decoded(asset), readFile(file)) << asset.key;
    // The eight bytes of slack allow for a very small file, whose Brotli framing can outweigh what
    // compression saves.
    EXPECT_LT(asset.brotli.size(), fs::file_size(file) + 8) << asset.key << " is stored uncompressed?";
  }
  EXPECT_EQ(tableKeys, distKeys);
}

// The document the panel relies on, line for line; the two content-hashed names are whatever the
// panel build made, and they must be keys of the table.
TEST(EmbeddedAssets, DocumentIsThePanelDocumentAndNamesTheTablesKeys) {
  const Asset* document = embeddedAssets().find("/index.html");
  ASSERT_NE(document, nullptr);
  const std::string text = decoded(*document);

  // regex_match needs the whole text to fit, so an added line or a changed blank fails. The two
  // groups capture the script's and the stylesheet's path, which are then looked up as keys.
  const std::regex shape(
      "<!doctype html>\n"
      "<html lang=\"en\">\n"
      "  <head>\n"
      "    <meta charset=\"UTF-8\" />\n"
      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
      "    <title>KELVANE</title>\n"
      "    <script type=\"module\" crossorigin src=\"(/assets/index-[A-Za-z0-9_-]{8}\\.js)\"></script>\n"
      "    <link rel=\"stylesheet\" crossorigin href=\"(/assets/index-[A-Za-z0-9_-]{8}\\.css)\">\n"
      "  </head>\n"
      "  <body>\n"
      "    <main id=\"panel\"></main>\n"
      "  </body>\n"
      "</html>\n");
  // The matches are iterators into `text`, so that string has to stay alive and unchanged while
  // they are used.
  std::smatch names;
  ASSERT_TRUE(std::regex_match(text, names, shape)) << text;
  EXPECT_NE(embeddedAssets().find(names[1].str()), nullptr) << names[1];
  EXPECT_NE(embeddedAssets().find(names[2].str()), nullptr) << names[2];
  EXPECT_EQ(embeddedAssets().assets.size(), 5u)
      << "the panel is one document, one script, one stylesheet; the guide a document and a stylesheet";
}

// The user guide is a page of its own: no script, its own stylesheet, which the table holds.
TEST(EmbeddedAssets, GuideIsAPageWithItsOwnStylesheetAndNoScript) {
  const Asset* guide = embeddedAssets().find("/guide.html");
  ASSERT_NE(guide, nullptr);
  const std::string text = decoded(*guide);
  std::smatch sheet;
  // A search rather than a full match, as only the stylesheet link matters here and the guide's
  // wording may change freely.
  ASSERT_TRUE(std::regex_search(text, sheet, std::regex("href=\"(/assets/guide-[A-Za-z0-9_-]{8}\\.css)\"")))
      << text;
  EXPECT_NE(embeddedAssets().find(sheet[1].str()), nullptr) << sheet[1];
  EXPECT_EQ(text.find("<script"), std::string::npos);
  EXPECT_NE(text.find("<title>KELVANE Help</title>"), std::string::npos);
}

}  // namespace
}  // namespace kelvane
